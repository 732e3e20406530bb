// The nib loader's own reader of interface resources against Qt's UI loader:
// for every resource of the program and every test resource, both make the
// same tree (classes, names, parents and order, every property, the layouts'
// items, the action lists, the main windows' bars, the buddies) with the same
// translations; and what the reader does not take fails with the file, line
// and element of the fault, leaving no widget behind.
#include "appkit/ElidingLabel.h"
#include "appkit/NibLoader+Reader.h"
#include "appkit/NibLoader.h"
#include "downloads/PLDownloadCollectionView.h"
#include "framework/MVMainWindow.h"
#include "grid/PLImageBrowserView.h"

#include "WidgetsDemo.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMetaProperty>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSet>
#include <QSpacerItem>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QTranslator>
#include <QUiLoader>

#include <memory>

using namespace platform;

// The walk over the test resources also reaches those of the loader's test, where an outlet has
// this class. Were it not registered here, such a file would take the branch for unknown classes
// and its trees would not be compared.
class BrowserGrid : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};

namespace {

// Qt's UI loader making the registered classes through their factories, as
// the program once loaded its resources. It is made without designer plugins
// (the loader looks for them under the library paths as it is made).
struct WithoutDesignerPlugins {
    // Saves the paths and then empties them. This has to happen in a base class, because the
    // loader's own constructor is what reads them.
    WithoutDesignerPlugins() : libraryPaths(QCoreApplication::libraryPaths()) { QCoreApplication::setLibraryPaths({}); }
    QStringList libraryPaths;
};

// The order of the bases matters: the helper comes first, so the library paths are already empty
// when QUiLoader is constructed. A loader also collects the unknown classes of the file it reads,
// so the test makes a new one for each file.
class QtLoader : private WithoutDesignerPlugins, public QUiLoader {
public:
    QtLoader() : factories_(NibReader::registeredClasses())
    {
        // By now QUiLoader has done its search, so the process gets its library paths back before
        // anything else could miss them.
        QCoreApplication::setLibraryPaths(libraryPaths);
        // With no plugins found, this is the list of classes Qt's loader makes by itself. A name
        // that is neither here nor among the factories is one it would replace by a base class.
        const QStringList known = availableWidgets();
        qtClasses_ = QSet<QString>(known.begin(), known.end());
    }
    // Classes named in the file that no one makes (Qt's loader makes their
    // base class instead).
    QStringList unknownClasses;

    // QUiLoader calls this for each widget it builds. A registered factory takes precedence over
    // Qt's own class list, so both sides of the comparison make these classes in the same way.
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override
    {
        // For a name that is not registered, value() gives an empty function, which tests as false
        // and leads on to Qt's own classes.
        if (const auto factory = factories_.value(className)) {
            QWidget* widget = factory(parent);
            // A factory is given the parent alone, so the name has to be set here; without it the
            // outlets and the comparison would find a nameless widget.
            if (widget)
                widget->setObjectName(name);
            return widget;
        }
        // Each unknown name is noted once, in the order met. The first one matters, because the
        // reader stops at the first fault and names that class.
        if (!qtClasses_.contains(className) && !unknownClasses.contains(className))
            unknownClasses << className;
        return QUiLoader::createWidget(className, parent, name);
    }

private:
    // A reference to the shared registry and not a copy, so the registry has to outlive this
    // loader.
    const NibReader::Factories& factories_;
    QSet<QString> qtClasses_;
};

// Shows every translation's context, source and disambiguation.
class MarkingTranslator : public QTranslator {
public:
    // For example, the source "Videos" with the comment "kind" in the class LayoutsAndValues gives
    // "[LayoutsAndValues|Videos|kind]". A null disambiguation is shown as "(null)" and an empty
    // one as nothing, so loaders that differ in just this point give different texts.
    QString translate(const char* context, const char* sourceText, const char* disambiguation, int) const override
    {
        return QStringLiteral("[%1|%2|%3]")
            .arg(QString::fromUtf8(context), QString::fromUtf8(sourceText),
                 disambiguation ? QString::fromUtf8(disambiguation) : QStringLiteral("(null)"));
    }
    // A translator without loaded data reports itself as empty, and installTranslator() then
    // returns false. The tests check that result, so this must say otherwise.
    bool isEmpty() const override { return false; }
};

// Compares the tree Qt's loader made (theirs) with the reader's (ours).
class TreeComparison {
public:
    QStringList differences;

    // Works in two passes. The whole tree is paired first, then each pair is compared, because a
    // buddy, an action or a layout item may refer to an object that comes later in the tree and
    // has to be in the map by then.
    void compare(QObject* theirs, QObject* ours)
    {
        pair(theirs, ours, theirs->objectName());
        for (const auto& [a, b] : std::as_const(pairs_))
            compareObjects(a, b);
    }

private:
    QHash<const QObject*, const QObject*> ours_;   // theirs -> ours
    // Where each of their objects sits, for messages such as "window/central/label: ...".
    QHash<const QObject*, QString> paths_;
    QList<std::pair<QObject*, QObject*>> pairs_;

    void note(const QObject* theirs, const QString& what)
    {
        // Caps the list at 40, so one early mismatch that upsets everything after it does not
        // swamp the test's output.
        if (differences.size() < 40)
            differences << paths_.value(theirs) + QStringLiteral(": ") + what;
    }

    // Qt's loader leaves a helper object for retranslating on the first
    // object it sets properties of; it is no part of the interface.
    static bool isLoaderHelper(const QObject* object)
    {
        // Left in, the helper would make the child counts differ by one and shift every later
        // child against its counterpart.
        return QByteArray(object->metaObject()->className()).contains("TranslationWatcher");
    }

    // Walks both trees in step and pairs children by position, so a different order shows up as a
    // difference in class or name.
    void pair(QObject* theirs, QObject* ours, const QString& path)
    {
        // Recorded before the class check, so a mismatched object still has a path and a
        // counterpart. References to it elsewhere then do not add further reports of the same
        // fault.
        paths_.insert(theirs, path);
        ours_.insert(theirs, ours);
        pairs_.append(std::make_pair(theirs, ours));
        // Below objects of different classes there is nothing sensible to match, so the branch is
        // reported once and left.
        if (qstrcmp(theirs->metaObject()->className(), ours->metaObject()->className()) != 0) {
            note(theirs, QStringLiteral("class %1 vs %2").arg(theirs->metaObject()->className(), ours->metaObject()->className()));
            return;
        }
        if (theirs->objectName() != ours->objectName())
            note(theirs, QStringLiteral("name \"%1\" vs \"%2\"").arg(theirs->objectName(), ours->objectName()));
        QObjectList theirChildren;
        for (QObject* child : theirs->children())
            if (!isLoaderHelper(child))
                theirChildren << child;
        const QObjectList ourChildren = ours->children();
        if (theirChildren.size() != ourChildren.size())
            note(theirs, QStringLiteral("%1 children vs %2").arg(theirChildren.size()).arg(ourChildren.size()));
        // With 5 children against 4 the first 4 are still paired, which shows where the two begin
        // to differ.
        for (qsizetype i = 0; i < std::min(theirChildren.size(), ourChildren.size()); ++i) {
            QObject* child = theirChildren.at(i);
            // A nameless child is shown by class and position, so a nameless label that comes
            // third is "QLabel#2".
            const QString name = child->objectName().isEmpty()
                ? QStringLiteral("%1#%2").arg(child->metaObject()->className()).arg(i)
                : child->objectName();
            pair(child, ourChildren.at(i), path + u'/' + name);
        }
    }

    // ours's counterpart of one of theirs (null to null).
    const QObject* mapped(const QObject* theirs) const
    {
        // An object without a counterpart maps to the address 1, which is neither null nor any
        // real object. Returning null instead would make a lost reference look the same as one
        // that was never set.
        return theirs ? ours_.value(theirs, reinterpret_cast<const QObject*>(1)) : nullptr;
    }
    void sameObject(const QObject* context, const QObject* theirs, const QObject* ours, const QString& what)
    {
        // An object outside the trees (one of Qt's own) is known by its
        // class and name.
        const bool outside = theirs && !ours_.contains(theirs);
        // With null on their side, outside is false and mapped() gives null, so ours must be null
        // as well. For an object outside the trees, null on our side counts as a difference.
        const bool same = outside ? ours && qstrcmp(theirs->metaObject()->className(), ours->metaObject()->className()) == 0
                && theirs->objectName() == ours->objectName()
                                  : mapped(theirs) == ours;
        if (!same)
            note(context, what + QStringLiteral(" refers to another object"));
    }

    // Renders a value so that two of them can be compared and printed. When comparable comes back
    // false, the text is only the type's name and the caller has to compare the values in another
    // way.
    static QString text(const QVariant& value, bool* comparable)
    {
        *comparable = true;
        const QMetaType type = value.metaType();
        if (!value.isValid())
            return QStringLiteral("(invalid)");
        // QIcon has no equality operator, so an icon is described by whether it is null, its theme
        // name and its sizes. The image itself is not compared; the same goes for pixmaps below,
        // which are judged by size.
        if (type == QMetaType::fromType<QIcon>()) {
            const auto icon = value.value<QIcon>();
            QStringList sizes;
            for (const QSize& size : icon.availableSizes())
                sizes << QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
            return QStringLiteral("icon null=%1 name=%2 sizes=%3").arg(icon.isNull()).arg(icon.name(), sizes.join(u','));
        }
        if (type == QMetaType::fromType<QPixmap>()) {
            const auto pixmap = value.value<QPixmap>();
            return QStringLiteral("pixmap %1x%2").arg(pixmap.width()).arg(pixmap.height());
        }
        if (type == QMetaType::fromType<QCursor>())
            return QStringLiteral("cursor %1").arg(int(value.value<QCursor>().shape()));
        // Has to come before the general string case, since QVariant can turn a font into a string
        // too. That string does not tell which attributes were set and which were inherited; the
        // resolve mask adds this.
        if (type == QMetaType::fromType<QFont>()) {
            const auto font = value.value<QFont>();
            return font.toString() + QStringLiteral(" resolved %1").arg(font.resolveMask());
        }
        // The two trees hold different objects, so comparing the pointers would report a
        // difference each time. Class and name are compared instead.
        if (type.flags() & QMetaType::PointerToQObject) {
            const QObject* object = value.value<QObject*>();
            return object ? QStringLiteral("%1 \"%2\"").arg(object->metaObject()->className(), object->objectName())
                          : QStringLiteral("null");
        }
        // Enumerations are kept out and go on to the comparison by equality in compareValues().
        if (value.canConvert<QString>() && !(type.flags() & QMetaType::IsEnumeration))
            return value.toString() + QStringLiteral(" (%1)").arg(type.name());
        *comparable = false;
        return QString::fromLatin1(type.name());
    }

    void compareValues(const QObject* context, const QString& what, const QVariant& theirs, const QVariant& ours)
    {
        // The type is compared before the value, so a dynamic property holding the number 3 on one
        // side and the text "3" on the other is a difference.
        if (theirs.metaType() != ours.metaType()) {
            note(context, QStringLiteral("%1: type %2 vs %3").arg(what, theirs.metaType().name(), ours.metaType().name()));
            return;
        }
        // Both calls set the same flag. The types are equal at this point, and the kind of type
        // decides the flag, so the second call gives the same answer as the first.
        bool comparable = false;
        const QString a = text(theirs, &comparable);
        const QString b = text(ours, &comparable);
        if (comparable) {
            if (a != b)
                note(context, QStringLiteral("%1: %2 vs %3").arg(what, a, b));
        } else if (theirs.metaType().isEqualityComparable()) {
            if (theirs != ours)
                note(context, QStringLiteral("%1 (%2) differs").arg(what, a));
        } else {
            // A type that can be neither printed nor compared is reported as a difference, so it
            // cannot pass unnoticed. Such a type needs a case of its own in text().
            note(context, QStringLiteral("%1: cannot compare %2").arg(what, a));
        }
    }

    void compareLayoutItem(const QObject* context, const QString& what, QLayoutItem* theirs, QLayoutItem* ours)
    {
        // Two missing items agree; one missing item is a difference, and there is nothing further
        // to look into.
        if (!theirs || !ours) {
            if (theirs != ours)
                note(context, what + QStringLiteral(" missing"));
            return;
        }
        // A layout item holds a widget, a layout or a spacer. Asking for all three also catches an
        // item that is of one kind here and another there, since the kinds that do not apply are
        // null.
        sameObject(context, theirs->widget(), ours->widget(), what + QStringLiteral(" widget"));
        sameObject(context, theirs->layout(), ours->layout(), what + QStringLiteral(" layout"));
        if (bool(theirs->spacerItem()) != bool(ours->spacerItem()))
            note(context, what + QStringLiteral(": spacer vs not"));
        if (theirs->alignment() != ours->alignment())
            note(context, what + QStringLiteral(": alignment %1 vs %2").arg(int(theirs->alignment())).arg(int(ours->alignment())));
        // Both must be spacers here, because the mismatch above is noted without returning.
        // Spacers are not QObjects and are in no tree of children, so this is the one place where
        // their size, policy and directions are compared.
        if (QSpacerItem* spacer = theirs->spacerItem(); spacer && ours->spacerItem()) {
            QSpacerItem* other = ours->spacerItem();
            if (spacer->sizeHint() != other->sizeHint() || spacer->sizePolicy() != other->sizePolicy()
                || spacer->expandingDirections() != other->expandingDirections())
                note(context, what + QStringLiteral(": spacer differs"));
        }
    }

    void compareLayouts(QLayout* theirs, QLayout* ours)
    {
        // The items are compared by index below, so with different counts the comparison would set
        // unrelated items against each other.
        if (theirs->count() != ours->count()) {
            note(theirs, QStringLiteral("%1 items vs %2").arg(theirs->count()).arg(ours->count()));
            return;
        }
        // Only their layout is tested for its kind. compareObjects() has already made sure that
        // both classes have the same name, which is what allows the static casts of ours.
        auto* theirGrid = qobject_cast<QGridLayout*>(theirs);
        auto* theirForm = qobject_cast<QFormLayout*>(theirs);
        auto* theirBox = qobject_cast<QBoxLayout*>(theirs);
        for (int i = 0; i < theirs->count(); ++i) {
            const QString what = QStringLiteral("item %1").arg(i);
            compareLayoutItem(theirs, what, theirs->itemAt(i), ours->itemAt(i));
            if (theirGrid) {
                // Row, column, row span and column span. Items may come in the same order and
                // still sit in different cells, for example {0, 1, 1, 1} against {0, 1, 1, 2}.
                int a[4], b[4];
                theirGrid->getItemPosition(i, &a[0], &a[1], &a[2], &a[3]);
                static_cast<QGridLayout*>(ours)->getItemPosition(i, &b[0], &b[1], &b[2], &b[3]);
                if (!std::equal(a, a + 4, b))
                    note(theirs, what + QStringLiteral(": cell differs"));
            } else if (theirForm) {
                // A form has no spans; a cell is a row together with the role of label, field or
                // spanning item.
                int rowA = 0, rowB = 0;
                QFormLayout::ItemRole roleA, roleB;
                theirForm->getItemPosition(i, &rowA, &roleA);
                static_cast<QFormLayout*>(ours)->getItemPosition(i, &rowB, &roleB);
                if (rowA != rowB || roleA != roleB)
                    note(theirs, what + QStringLiteral(": form cell differs"));
            } else if (theirBox && theirBox->stretch(i) != static_cast<QBoxLayout*>(ours)->stretch(i)) {
                // The factor is kept by the layout and not by the item, so compareLayoutItem()
                // cannot see it.
                note(theirs, what + QStringLiteral(": stretch differs"));
            }
        }
    }

    // Begins with what every object has, its declared and dynamic properties, and then adds for
    // each kind of object the state that no property shows.
    void compareObjects(QObject* theirs, QObject* ours)
    {
        // pair() has reported this already. Going on would read properties through the wrong
        // meta-object and make the static casts below invalid.
        if (qstrcmp(theirs->metaObject()->className(), ours->metaObject()->className()) != 0)
            return;
        const QMetaObject* mo = theirs->metaObject();
        // Starts at 0 and not at propertyOffset(), so the properties inherited from the base
        // classes are compared too.
        for (int i = 0; i < mo->propertyCount(); ++i) {
            const QMetaProperty property = mo->property(i);
            if (!property.isReadable())
                continue;
            compareValues(theirs, QString::fromLatin1(property.name()), property.read(theirs), property.read(ours));
        }
        // Compared as lists, so the order in which the properties were set counts as well as their
        // names.
        const QList<QByteArray> names = theirs->dynamicPropertyNames();
        if (names != ours->dynamicPropertyNames()) {
            note(theirs, QStringLiteral("dynamic properties %1 vs %2")
                             .arg(QString::fromLatin1(names.join(',')), QString::fromLatin1(ours->dynamicPropertyNames().join(','))));
        } else {
            for (const QByteArray& name : names)
                compareValues(theirs, QString::fromLatin1(name), theirs->property(name.constData()), ours->property(name.constData()));
        }

        if (auto* widget = qobject_cast<QWidget*>(theirs)) {
            auto* other = static_cast<QWidget*>(ours);
            // The order of this list is the order in which a menu or tool bar shows its entries,
            // so actions are matched by position.
            const QList<QAction*> actions = widget->actions();
            if (actions.size() != other->actions().size())
                note(theirs, QStringLiteral("%1 actions vs %2").arg(actions.size()).arg(other->actions().size()));
            else
                for (qsizetype i = 0; i < actions.size(); ++i)
                    sameObject(theirs, actions.at(i), other->actions().at(i), QStringLiteral("action %1").arg(i));
            if (widget->windowFlags() != other->windowFlags())
                note(theirs, QStringLiteral("window flags differ"));
            // Runs through every attribute number. Attributes record things such as whether a font
            // or palette was set explicitly, which the plain property values do not show.
            for (int attribute = 0; attribute < Qt::WA_AttributeCount; ++attribute)
                if (widget->testAttribute(Qt::WidgetAttribute(attribute)) != other->testAttribute(Qt::WidgetAttribute(attribute)))
                    note(theirs, QStringLiteral("widget attribute %1 differs").arg(attribute));
            sameObject(theirs, widget->layout(), other->layout(), QStringLiteral("layout"));
        }
        // The accessors are chosen so as not to change the window: menuBar() and statusBar() would
        // create a bar where there is none, while menuWidget() and findChild() only look.
        if (auto* window = qobject_cast<QMainWindow*>(theirs)) {
            auto* other = static_cast<QMainWindow*>(ours);
            sameObject(theirs, window->menuWidget(), other->menuWidget(), QStringLiteral("menu bar"));
            sameObject(theirs, window->centralWidget(), other->centralWidget(), QStringLiteral("central widget"));
            sameObject(theirs, window->findChild<QStatusBar*>(), other->findChild<QStatusBar*>(), QStringLiteral("status bar"));
            const auto bars = window->findChildren<QToolBar*>(Qt::FindDirectChildrenOnly);
            for (QToolBar* bar : bars) {
                // The map holds const pointers, while toolBarArea() and toolBarBreak() take a
                // plain one, hence the cast. The bar is looked up by its counterpart, not by its
                // place in a second search.
                auto* otherBar = const_cast<QToolBar*>(qobject_cast<const QToolBar*>(mapped(bar)));
                if (!otherBar)
                    continue;
                if (window->toolBarArea(bar) != other->toolBarArea(otherBar)
                    || window->toolBarBreak(bar) != other->toolBarBreak(otherBar))
                    note(bar, QStringLiteral("tool bar area or break differs"));
            }
        }
        // QLabel declares no property for its buddy, so the loop over the properties cannot have
        // seen it.
        if (auto* label = qobject_cast<QLabel*>(theirs))
            sameObject(theirs, label->buddy(), static_cast<QLabel*>(ours)->buddy(), QStringLiteral("buddy"));
        if (auto* area = qobject_cast<QScrollArea*>(theirs))
            sameObject(theirs, area->widget(), static_cast<QScrollArea*>(ours)->widget(), QStringLiteral("scrolled widget"));
        // The items live in the combo box's model and not in properties.
        if (auto* combo = qobject_cast<QComboBox*>(theirs)) {
            // Qt's loader keeps each item's untranslated text for
            // retranslating it, in roles of its own; they are not compared.
            auto* other = static_cast<QComboBox*>(ours);
            if (combo->count() != other->count())
                note(theirs, QStringLiteral("%1 items vs %2").arg(combo->count()).arg(other->count()));
            // Stops at the shorter list; a difference in length was noted just above.
            for (int i = 0; i < std::min(combo->count(), other->count()); ++i) {
                compareValues(theirs, QStringLiteral("item %1 text").arg(i), combo->itemText(i), other->itemText(i));
                compareValues(theirs, QStringLiteral("item %1 icon").arg(i), combo->itemIcon(i), other->itemIcon(i));
                compareValues(theirs, QStringLiteral("item %1 data").arg(i), combo->itemData(i), other->itemData(i));
            }
        }
        // Neither being a separator nor the attached menu is a declared property of QAction.
        if (auto* action = qobject_cast<QAction*>(theirs)) {
            auto* other = static_cast<QAction*>(ours);
            if (action->isSeparator() != other->isSeparator())
                note(theirs, QStringLiteral("separator differs"));
            sameObject(theirs, action->menu<QMenu*>(), other->menu<QMenu*>(), QStringLiteral("menu"));
        }
        if (auto* layout = qobject_cast<QLayout*>(theirs))
            compareLayouts(layout, static_cast<QLayout*>(ours));
    }
};

// The environment of the test run gives the root of the source tree. initTestCase() refuses an
// empty value, because without it the paths below would begin at "/resources".
QString sourceDir()
{
    return qEnvironmentVariable("PELORIN_SOURCE_DIR");
}

// The program's interface resources, as paths, by name.
QStringList resourceFiles()
{
    const QDir resources(sourceDir() + QStringLiteral("/resources"));
    // Sorted by name, so the test rows come in the same order on each run.
    QStringList files = resources.entryList({QStringLiteral("*.ui")}, QDir::Files, QDir::Name);
    for (QString& file : files)
        file = resources.filePath(file);
    return files;
}

} // namespace

class TestNibReader : public QObject {
    Q_OBJECT

    QString writeFile(const QByteArray& contents)
    {
        const QString path = dir_.filePath(QStringLiteral("Bad%1.ui").arg(++files_));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
            return {};
        return path;
    }

    QTemporaryDir dir_;
    int files_ = 0;

private Q_SLOTS:
    // The program's resources name its own widget classes, so these registrations must come before
    // any of the files is read.
    void initTestCase()
    {
        QVERIFY(!sourceDir().isEmpty());
        MVRegisterNibClasses();
        PLImageBrowserView::registerWithNibLoader();
        PLDownloadCollectionView::registerWidgetClasses();
        ElidingLabel::registerWithNibLoader();
        NibLoader::registerWidgetClass<ZoomView>(QStringLiteral("ZoomView"));
        NibLoader::registerWidgetClass<BrowserGrid>(QStringLiteral("BrowserGrid"));
    }

    // Each resource gives two rows, one plain and one with the marking translator, named by the
    // path relative to the source tree.
    void sameTreeAsQtsLoader_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("translated");
        QStringList files = resourceFiles();
        QDirIterator tests(sourceDir() + QStringLiteral("/tests"), {QStringLiteral("*.ui")}, QDir::Files,
                           QDirIterator::Subdirectories);
        QStringList testFiles;
        while (tests.hasNext())
            testFiles << tests.next();
        testFiles.sort();
        files += testFiles;
        // Guards against a wrong source directory: with no files found there would be no rows, and
        // the comparison would seem to pass without having run.
        QVERIFY(files.size() >= 13);
        for (const QString& file : std::as_const(files)) {
            const QString name = QDir(sourceDir()).relativeFilePath(file);
            QTest::newRow(qPrintable(name)) << file << false;
            QTest::newRow(qPrintable(name + QStringLiteral(" translated"))) << file << true;
        }
    }

    void sameTreeAsQtsLoader()
    {
        QFETCH(QString, path);
        QFETCH(bool, translated);
        MarkingTranslator translator;
        if (translated)
            QVERIFY(QCoreApplication::installTranslator(&translator));
        // Runs on every way out, also after a failed check; when nothing was installed, removing
        // does nothing. Both trees are declared later and so are destroyed first, which means they
        // do not see the translator go.
        auto uninstall = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Both sides get the same bytes, and each is told the file's folder for resolving relative
        // names.
        const QByteArray data = file.readAll();

        QtLoader loader;
        loader.setWorkingDirectory(QFileInfo(path).absoluteDir());
        QBuffer buffer;
        buffer.setData(data);
        std::unique_ptr<QWidget> theirs(loader.load(&buffer));
        NibReader reader;
        std::unique_ptr<QWidget> ours(reader.read(data, QFileInfo(path).absolutePath()));

        if (!loader.unknownClasses.isEmpty()) {
            // Qt's loader makes the base class; the reader refuses the file.
            QVERIFY(!ours);
            // The reader has to complain of the same class that Qt's loader met first. The tree
            // that loader made with the base class is not compared.
            QVERIFY2(reader.errorString().contains(loader.unknownClasses.first() + QStringLiteral(" is not registered")),
                     qPrintable(reader.errorString()));
            return;
        }
        QVERIFY2(theirs, qPrintable(loader.errorString()));
        QVERIFY2(ours, qPrintable(reader.errorString()));
        TreeComparison comparison;
        comparison.compare(theirs.get(), ours.get());
        QVERIFY2(comparison.differences.isEmpty(), qPrintable(comparison.differences.join(u'\n')));
    }

    void translationContexts()
    {
        // The marks show the file's class as the context and the comment as
        // the disambiguation.
        MarkingTranslator translator;
        QVERIFY(QCoreApplication::installTranslator(&translator));
        auto uninstall = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
        QFile file(QFINDTESTDATA("LayoutsAndValues.ui"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        NibReader reader;
        std::unique_ptr<QWidget> root(reader.read(file.readAll(), QFileInfo(file.fileName()).absolutePath()));
        QVERIFY2(root, qPrintable(reader.errorString()));
        // The three parts are the class the file declares, the source text and its comment. The
        // status tip has no comment, and its last part is empty and not "(null)": the reader
        // passes an empty disambiguation, not a null one.
        QCOMPARE(root->windowTitle(), QStringLiteral("[LayoutsAndValues|Layouts|the window's title]"));
        QCOMPARE(root->statusTip(), QStringLiteral("[LayoutsAndValues|Translated|]"));
        QCOMPARE(root->toolTip(), QStringLiteral("Not translated"));
        QCOMPARE(root->property("label").toString(), QStringLiteral("kept"));
        QCOMPARE(root->property("empty").toString(), QString());
        auto* kinds = root->findChild<QComboBox*>(QStringLiteral("kinds"));
        QVERIFY(kinds);
        QCOMPARE(kinds->itemText(1), QStringLiteral("[LayoutsAndValues|Videos|kind]"));
        QCOMPARE(kinds->itemText(2), QStringLiteral("GIF"));
        // An index set while the box is still empty would have no effect, and the first item added
        // would then make it 0. Getting 1 shows that the items go in before the index is applied.
        QCOMPARE(kinds->currentIndex(), 1);
    }

    void resourcesKeepTheirWiringNamesUntranslated()
    {
        // Action, target, binding and other names in dynamic properties are
        // names of the program's own, not texts: a catalogue must not be
        // able to rename them, so the resources mark them untranslatable.
        MarkingTranslator translator;
        QVERIFY(QCoreApplication::installTranslator(&translator));
        auto uninstall = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
        const QStringList files = resourceFiles();
        QVERIFY(!files.isEmpty());
        // Counts the strings looked at, so the test can tell at the end that it has really
        // examined something.
        int names = 0;
        for (const QString& path : files) {
            const QString name = QFileInfo(path).fileName();
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            NibReader reader;
            std::unique_ptr<QWidget> root(reader.read(file.readAll(), QFileInfo(path).absolutePath()));
            QVERIFY2(root, qPrintable(name + QStringLiteral(": ") + reader.errorString()));
            // findChildren() does not include the object it is called on, so the root is added by
            // hand.
            QList<QObject*> objects{root.get()};
            objects += root->findChildren<QObject*>();
            for (const QObject* object : std::as_const(objects)) {
                for (const QByteArray& property : object->dynamicPropertyNames()) {
                    const QVariant value = object->property(property.constData());
                    // Only strings can have passed through the translator; numbers, bools and the
                    // like are skipped and not counted.
                    if (value.typeId() != QMetaType::QString)
                        continue;
                    ++names;
                    // Each text that MarkingTranslator returns begins with "[", so a name that
                    // does has been through it.
                    QVERIFY2(!value.toString().startsWith(u'['),
                             qPrintable(QStringLiteral("%1: %2 of %3 is translated: %4")
                                            .arg(name, QString::fromLatin1(property), object->objectName(), value.toString())));
                }
            }
        }
        // The resources hold well over this many names. Far fewer would mean that dynamic
        // properties were no longer being set or found.
        QVERIFY(names > 50);
    }

    void badInputFailsClearly_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("reason");

        // A file with one top-level widget, whose contents are given.
        auto ui = [](const char* widget, const char* rest = "") {
            return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ui version=\"4.0\">\n <class>Bad</class>\n ")
                + widget + "\n " + rest + "\n <resources/>\n <connections/>\n</ui>\n";
        };
        // Something that fails once a whole window with its menus exists.
        auto late = [&](const char* fault) {
            // The fault comes after a central widget with nested layouts, a menu bar, a menu and
            // an action, so failing has to take all of these down again. The menu lists actionOne
            // before that action is declared, which is allowed because names are resolved later.
            return ui((QByteArray(R"(<widget class="QMainWindow" name="window">
  <widget class="QWidget" name="central">
   <layout class="QVBoxLayout" name="layout">
    <item><widget class="QLabel" name="label"><property name="text"><string>Label</string></property></widget></item>
    <item><layout class="QHBoxLayout" name="row"><item><spacer name="gap"/></item></layout></item>
   </layout>
  </widget>
  <widget class="QMenuBar" name="bar">
   <widget class="QMenu" name="menu"><addaction name="actionOne"/></widget>
   <addaction name="menu"/>
  </widget>
  <action name="actionOne"/>
  )") + fault + "\n </widget>")
                          .constData());
        };

        QTest::newRow("malformed XML") << ui(R"(<widget class="QWidget" name="w"><property name="x"></widget>)")
                                       << QStringLiteral("tag mismatch");
        QTest::newRow("not an interface resource") << QByteArray("<html><body/></html>")
                                                   << QStringLiteral("its root element is <html>, not <ui>");
        // Even without any content the error has to give a position, hence the first line.
        QTest::newRow("empty file") << QByteArray() << QStringLiteral("line 1");
        // The declaration alone is enough for refusal; the entity is not used anywhere in the
        // document.
        QTest::newRow("entity declaration")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE ui [<!ENTITY big \"x\">]><ui version=\"4.0\"/>")
            << QStringLiteral("document type declarations");
        QTest::newRow("unknown element") << ui(R"(<widget class="QWidget" name="w"><zorder>w</zorder></widget>)")
                                         << QStringLiteral("element <zorder> is not supported");
        QTest::newRow("element out of place") << ui(R"(<widget class="QWidget" name="w"><spacer name="s"/></widget>)")
                                              << QStringLiteral("element <spacer> does not belong here");
        QTest::newRow("unknown attribute") << ui(R"(<widget class="QWidget" name="w" native="true"/>)")
                                           << QStringLiteral("attribute native of <widget> is not supported");
        QTest::newRow("text out of place") << ui(R"(<widget class="QWidget" name="w">stray</widget>)")
                                           << QStringLiteral("unexpected text \"stray\"");
        QTest::newRow("old format") << QByteArray(R"(<ui version="3.3"><widget class="QWidget" name="w"/></ui>)")
                                    << QStringLiteral("version 3.3 of the format");
        // The message begins with the element and its attributes as written, so the widget can be
        // found in the file even when its class is the only thing wrong.
        QTest::newRow("unknown class") << late(R"(<widget class="QFancyWidget" name="fancy"/>)")
                                       << QStringLiteral("<widget class=\"QFancyWidget\" name=\"fancy\">: widget class QFancyWidget is not registered");
        QTest::newRow("unknown layout") << ui(R"(<widget class="QWidget" name="w"><layout class="QStackedLayout"/></widget>)")
                                        << QStringLiteral("layout class QStackedLayout is not supported");
        QTest::newRow("unknown property") << late(R"(<property name="colour"><string>red</string></property>)")
                                          << QStringLiteral("<property name=\"colour\">: QMainWindow \"window\" has no property \"colour\"");
        QTest::newRow("unknown enumeration key")
            << ui(R"(<widget class="QLabel" name="l"><property name="textFormat"><enum>Qt::FancyText</enum></property></widget>)")
            << QStringLiteral("\"Qt::FancyText\" is not a value of TextFormat");
        // Qt::AlignLeft is valid. One bad key is enough to refuse the whole set, and the good one
        // is not applied on its own.
        QTest::newRow("unknown flag")
            << ui(R"(<widget class="QLabel" name="l"><property name="alignment"><set>Qt::AlignLeft|Qt::AlignMiddle</set></property></widget>)")
            << QStringLiteral("is not a value of Alignment");
        // With stdset="0" the property is dynamic, so there is no declared type in which the key
        // could be looked up.
        QTest::newRow("enumeration of a dynamic property")
            << ui(R"(<widget class="QLabel" name="l"><property name="mode" stdset="0"><enum>Qt::Horizontal</enum></property></widget>)")
            << QStringLiteral("an enumeration needs a property of the class");
        // QVariant could turn the number into a string, but the reader asks for the element that
        // fits the property's type and does not convert.
        QTest::newRow("number for a string")
            << ui(R"(<widget class="QLabel" name="l"><property name="text"><number>3</number></property></widget>)")
            << QStringLiteral("property \"text\" of QLabel \"l\" is of type QString, which <number> does not give");
        QTest::newRow("string for a bool")
            << ui(R"(<widget class="QLabel" name="l"><property name="wordWrap"><string>yes</string></property></widget>)")
            << QStringLiteral("is of type bool");
        QTest::newRow("bool that is neither")
            << ui(R"(<widget class="QLabel" name="l"><property name="wordWrap"><bool>yes</bool></property></widget>)")
            << QStringLiteral("\"yes\" is neither true nor false");
        QTest::newRow("number that is none")
            << ui(R"(<widget class="QSpinBox" name="s"><property name="maximum"><number>ten</number></property></widget>)")
            << QStringLiteral("\"ten\" is not a whole number");
        QTest::newRow("size without height")
            << ui(R"(<widget class="QWidget" name="w"><property name="minimumSize"><size><width>3</width></size></property></widget>)")
            << QStringLiteral("<height> is missing");
        // QWidget declares width without a write function, so the property is found but cannot be
        // assigned.
        QTest::newRow("read-only property")
            << ui(R"(<widget class="QWidget" name="w"><property name="width"><number>3</number></property></widget>)")
            << QStringLiteral("property \"width\" of QWidget \"w\" cannot be set");
        QTest::newRow("property given twice")
            << ui(R"(<widget class="QWidget" name="w"><property name="enabled"><bool>true</bool></property><property name="enabled"><bool>false</bool></property></widget>)")
            << QStringLiteral("property enabled is given twice");
        QTest::newRow("icon file") << ui(R"(<widget class="QPushButton" name="b"><property name="icon"><iconset>icon.png</iconset></property></widget>)")
                                   << QStringLiteral("only theme icons");
        // An action may be declared after the list that names it, so this fault can be known only
        // when the whole tree has been read and everything has to be undone.
        QTest::newRow("action list naming nothing") << late(R"(<addaction name="actionNowhere"/>)")
                                                    << QStringLiteral("there is no action or menu named \"actionNowhere\"");
        QTest::newRow("buddy naming nothing")
            << late(R"(<widget class="QLabel" name="tag"><property name="buddy"><cstring>nowhere</cstring></property></widget>)")
            << QStringLiteral("there is no widget named \"nowhere\" to be the buddy");
        // The helper always adds an empty <connections/>, which is accepted. It is a connection
        // inside one that is refused.
        QTest::newRow("connections") << ui(R"(<widget class="QWidget" name="w"/>)",
                                           "<connections><connection><sender>w</sender></connection></connections>")
                                     << QStringLiteral("element <connection> is not supported");
        QTest::newRow("second layout")
            << ui(R"(<widget class="QWidget" name="w"><layout class="QVBoxLayout"/><layout class="QHBoxLayout"/></widget>)")
            << QStringLiteral("the widget has a layout already");
        // QMainWindow comes with a layout that manages its bars and central widget, so the file
        // must not give it another.
        QTest::newRow("layout of a main window") << late(R"(<layout class="QVBoxLayout"/>)")
                                                 << QStringLiteral("a QMainWindow has no layout of its own");
        // The first factor is good and the second is not; the message names the bad part and not
        // the whole list.
        QTest::newRow("wrong stretch")
            << ui(R"(<widget class="QWidget" name="w"><layout class="QVBoxLayout" stretch="1,x"><item><spacer/></item><item><spacer/></item></layout></widget>)")
            << QStringLiteral("\"x\" is not a stretch factor");
        // Both items ask for row 0, column 1, which is the field beside the label.
        QTest::newRow("taken form cell")
            << ui(R"(<widget class="QWidget" name="w"><layout class="QFormLayout"><item row="0" column="1"><widget class="QLabel" name="a"/></item><item row="0" column="1"><widget class="QLabel" name="b"/></item></layout></widget>)")
            << QStringLiteral("the form cell is taken already");
        QTest::newRow("grid cell in a box")
            << ui(R"(<widget class="QWidget" name="w"><layout class="QVBoxLayout"><item row="1"><spacer/></item></layout></widget>)")
            << QStringLiteral("attribute row belongs to grid and form layouts");
        // Qt does have this value, a combination of the horizontal and vertical centre flags, but
        // it is not among the names the reader takes for an item.
        QTest::newRow("unknown item alignment")
            << ui(R"(<widget class="QWidget" name="w"><layout class="QVBoxLayout"><item alignment="Qt::AlignCenter"><spacer/></item></layout></widget>)")
            << QStringLiteral("\"Qt::AlignCenter\" is not an item alignment");
        QTest::newRow("empty layout item")
            << ui(R"(<widget class="QWidget" name="w"><layout class="QVBoxLayout"><item/></layout></widget>)")
            << QStringLiteral("the layout item is empty");
        QTest::newRow("items of a label") << ui(R"(<widget class="QLabel" name="l"><item><property name="text"><string>x</string></property></item></widget>)")
                                          << QStringLiteral("only a combo box has items");
        // The tool bar's parent here is a plain QWidget, which has no areas to place it in.
        QTest::newRow("attribute outside a main window")
            << ui(R"(<widget class="QWidget" name="w"><widget class="QToolBar" name="t"><attribute name="toolBarArea"><enum>Qt::TopToolBarArea</enum></attribute></widget></widget>)")
            << QStringLiteral("only a main window's tool bar has attributes");
        QTest::newRow("unknown spacer property")
            << ui(R"(<widget class="QWidget" name="w"><layout class="QVBoxLayout"><item><spacer><property name="width"><number>3</number></property></spacer></item></layout></widget>)")
            << QStringLiteral("a spacer has an orientation");
        QTest::newRow("two top-level widgets") << ui(R"(<widget class="QWidget" name="a"/>)", R"(<widget class="QWidget" name="b"/>)")
                                               << QStringLiteral("a second top-level widget");
    }

    void badInputFailsClearly()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, reason);
        const QString path = writeFile(document);
        QVERIFY(!path.isEmpty());
        // Counted before the load and compared at the end. allWidgets() also lists widgets without
        // a parent, so one left behind outside the tree would show as well, as would one whose
        // deletion was only postponed.
        const qsizetype widgets = QApplication::allWidgets().size();

        NibLoader nib;
        // The reasons hold characters with a meaning in patterns, such as the dot in "version 3.3"
        // or the bars in a set, so they are escaped to match literally.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QRegularExpression::escape(reason)));
        QVERIFY(!nib.loadFile(path));
        QVERIFY(!nib.root());
        QCOMPARE(nib.errors().size(), 1);
        const QString error = nib.errorString();
        // The message must say where as well as why: the file, a line and the reason. It is
        // checked through NibLoader, so this also covers how the reader's error is passed on.
        QVERIFY2(error.contains(path) && error.contains(QStringLiteral("line ")) && error.contains(reason),
                 qPrintable(error));
        // Nothing of the tree is left.
        QCOMPARE(QApplication::allWidgets().size(), widgets);
    }
};

// The macro makes the QApplication that widgets on both sides of the comparison need, and it runs
// each test function once for every row of its data.
QTEST_MAIN(TestNibReader)
#include "tst_nibreader.moc"
