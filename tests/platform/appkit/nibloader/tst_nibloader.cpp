// Interface resources: outlets, target-action with explicit and nil targets,
// loud failures for actions that nothing answers, menu validation and the
// bindings a .ui file declares.
#include "appkit/Binding.h"
#include "appkit/NibLoader.h"
#include "appkit/ValueTransformer.h"
#include "foundation/Bundle.h"
#include "foundation/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace platform;

// Adds nothing to QWidget but its own meta-object, which is what lets a lookup by type tell it
// from a plain widget. The inherited constructors let the registered factory make it with a
// parent.
class BrowserGrid : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};

// Owner in most of the tests. It answers one action that takes the sender and one that takes no
// argument, and it has no search() slot. The nil-target test depends on that gap, so adding such a
// slot here would change who receives the action.
class Owner : public QObject {
    Q_OBJECT
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY countChanged)
public:
    int count() const { return count_; }
    void setCount(int count)
    {
        // Setting the value it already has emits nothing, so a bound label is updated on real
        // changes alone.
        if (count_ != count) {
            count_ = count;
            Q_EMIT countChanged();
        }
    }
    QList<QObject*> satisfactionSenders;
    int refreshes = 0;
public Q_SLOTS:
    void openGetSatisfaction(QObject* sender) { satisfactionSenders << sender; }
    void refresh() { ++refreshes; }
Q_SIGNALS:
    void countChanged();
private:
    int count_ = 0;
};

// Stands for a window controller that answers search() and toggleItem() and also validates menu
// items. Each action is logged as its name and the sender's object name, for example
// "search:nilTargeted", so one string shows both what was called and by whom.
class Responder : public QObject {
    Q_OBJECT
public:
    QStringList received;
    QList<int> validatedTags;
    // Has to be reachable through the meta-object, hence Q_INVOKABLE on a function that is no
    // slot. The tag is logged before the answer is given, so refused items are recorded too: items
    // tagged 1 and 2 give the list {1, 2} and the answers true and false.
    Q_INVOKABLE bool validateMenuItem(QAction* item)
    {
        validatedTags << NibLoader::tag(item);
        return NibLoader::tag(item) != 2;
    }
public Q_SLOTS:
    void search(QObject* sender) { received << QStringLiteral("search:") + sender->objectName(); }
    void toggleItem(QObject* sender) { received << QStringLiteral("toggleItem:") + sender->objectName(); }
};

// Last stop for actions without a target. It has no validateMenuItem(), which makes it the case of
// a responder that answers a command but has no say in whether the item is enabled.
class Delegate : public QObject {
    Q_OBJECT
public:
    QStringList received;
public Q_SLOTS:
    void search(QObject* sender) { received << QStringLiteral("search:") + sender->objectName(); }
    void plainCommand() { received << QStringLiteral("plainCommand"); }
};

class CountText : public ValueTransformer {
public:
    // The value 3 becomes "3 photos". A value that does not convert to an integer counts as 0,
    // since toInt() returns 0 for it.
    QVariant transformedValue(const QVariant& value) const override
    {
        return QStringLiteral("%1 photos").arg(value.toInt());
    }
};

class TestNibLoader : public QObject {
    Q_OBJECT
    QString dir() const { return QFINDTESTDATA("OwnerActions.ui").section(QLatin1Char('/'), 0, -2); }
    // The folder comes from locating OwnerActions.ui and cutting off the last path component, so
    // "/a/b/OwnerActions.ui" gives "/a/b". The other resources must therefore stay beside that
    // one.
    QString file(const char* name) const { return dir() + QLatin1Char('/') + QLatin1String(name); }

    // Activation is asynchronous, so this waits until the window system has really made the window
    // active. Tests of nil targets need this, because the search for a responder depends on which
    // window is active.
    void activate(QWidget* window)
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QApplication::setActiveWindow(window);
        window->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), window);
    }

private Q_SLOTS:
    // Runs once, before the first test. The registrations are static and shared by every loader,
    // so they have to be in place before a resource names the class or the transformer.
    void initTestCase()
    {
        NibLoader::registerWidgetClass<BrowserGrid>(QStringLiteral("BrowserGrid"));
        ValueTransformer::setValueTransformer(std::make_shared<CountText>(), QStringLiteral("TestCountText"));
    }

    // Runs after each test, also one that stopped at a failed check. The strict flag and the
    // delegate are static; a delegate is a local object of its test, so its pointer must not stay
    // set for the next one.
    void cleanup()
    {
        NibLoader::setStrict(false);
        NibLoader::setApplicationDelegate(nullptr);
    }

    void missingOwnerSlotFailsLoudly()
    {
        Owner owner;
        NibLoader nib(&owner);
        // The expected message has to be announced before the call that logs it, and the test
        // fails if it never comes. The pattern spells the action without its second c, so it does
        // not match Owner's openGetSatisfaction() slot.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("openGetSatisfation.*no such slot")));
        QWidget* root = nib.loadFile(file("MissingSlot.ui"));
        QVERIFY(!root);
        QVERIFY(!nib.root());
        QCOMPARE(nib.errors().size(), 1);
        QVERIFY(nib.errorString().contains(QLatin1String("openGetSatisfation")));
        QVERIFY(nib.errorString().contains(QLatin1String("broken")));
    }

    void missingResourceFailsLoudly()
    {
        NibLoader nib;
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("No interface resource named")));
        QVERIFY(!nib.load(QStringLiteral("NoSuchNib")));
        QVERIFY(!nib.errors().isEmpty());
    }

    void unregisteredWidgetClassFailsLoudly()
    {
        Owner owner;
        NibLoader nib(&owner);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("UnregisteredGrid is not registered")));
        QVERIFY(!nib.loadFile(file("UnknownClass.ui")));
    }

    void nilTargetNobodyAnswers()
    {
        Owner owner;
        Delegate delegate;
        // Even with a delegate to ask, nobody has this action. The same file is then loaded in
        // both modes: by default it gives a warning, a usable window and no recorded error, while
        // in strict mode it gives a critical message, no window and an error that names the
        // action.
        NibLoader::setApplicationDelegate(&delegate);
        {
            NibLoader nib(&owner);
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no known responder.*noOneAnswersThis")));
            std::unique_ptr<QWidget> root(nib.loadFile(file("NilMissing.ui")));
            QVERIFY(root);
            QVERIFY(nib.errors().isEmpty());
        }
        NibLoader::setStrict(true);
        NibLoader nib(&owner);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("no known responder.*noOneAnswersThis")));
        QVERIFY(!nib.loadFile(file("NilMissing.ui")));
        QVERIFY(nib.errorString().contains(QLatin1String("noOneAnswersThis")));
    }

    void loadByNameOutletsAndOwnerActions()
    {
        // A copy of the bundle that holds the test's resource.
        QTemporaryDir bundle;
        QVERIFY(QFile::copy(file("OwnerActions.ui"), bundle.filePath(QStringLiteral("OwnerActions.ui"))));
        const QString original = Bundle::mainBundle().resourcePath();
        // Loading by name searches the main bundle's resource path, so that path is pointed at the
        // temporary copy for this one load.
        Bundle::setMainBundleResourcePath(bundle.path());

        Owner owner;
        Delegate delegate;
        NibLoader::setApplicationDelegate(&delegate);
        NibLoader::setStrict(true);
        NibLoader nib(&owner);
        // Declared after the owner and the delegate, so the window is destroyed before the objects
        // its buttons send to.
        std::unique_ptr<QWidget> root(nib.load(QStringLiteral("OwnerActions")));
        // Put back before the first check on the result, because a failing check returns from the
        // test at once and would leave the changed path to later tests.
        Bundle::setMainBundleResourcePath(original);
        QVERIFY2(root, qPrintable(nib.errorString()));

        QCOMPARE(nib.outlet<QWidget>(QStringLiteral("panel")), root.get());
        QVERIFY(nib.outlet<BrowserGrid>(QStringLiteral("grid")));
        QVERIFY(NibLoader::isWidgetClassRegistered(QStringLiteral("ImageBrowserView")));
        // An outlet asked for under the wrong type gives null, not a pointer cast to a class it is
        // not.
        QVERIFY(!nib.outlet<QPushButton>(QStringLiteral("grid")));
        auto* withSender = nib.outlet<QPushButton>(QStringLiteral("withSender"));
        auto* withoutSender = nib.outlet<QPushButton>(QStringLiteral("withoutSender"));
        QVERIFY(withSender && withoutSender);
        QCOMPARE(NibLoader::tag(withSender), 7);
        QCOMPARE(NibLoader::tag(withoutSender), 0);

        activate(root.get());
        QTest::mouseClick(withSender, Qt::LeftButton);
        // The slot with a parameter receives the clicked button itself; the one without is simply
        // called. The delegate hears of neither, since both actions name their target.
        QCOMPARE(owner.satisfactionSenders, QList<QObject*>{withSender});
        QTest::mouseClick(withoutSender, Qt::LeftButton);
        QCOMPARE(owner.refreshes, 1);
        QVERIFY(delegate.received.isEmpty());

        // The owner of a window's nib is that window's controller.
        QCOMPARE(NibLoader::windowController(root.get()), &owner);
    }

    void nilTargetGoesToWindowControllerThenDelegate()
    {
        Owner owner;
        Delegate delegate;
        NibLoader::setApplicationDelegate(&delegate);
        NibLoader nib(&owner);
        std::unique_ptr<QWidget> root(nib.loadFile(file("OwnerActions.ui")));
        QVERIFY2(root, qPrintable(nib.errorString()));
        auto* nilTargeted = nib.outlet<QPushButton>(QStringLiteral("nilTargeted"));
        activate(root.get());

        // The window's controller (the owner) has no search(): the delegate.
        QTest::mouseClick(nilTargeted, Qt::LeftButton);
        QCOMPARE(delegate.received, QStringList{QStringLiteral("search:nilTargeted")});

        // A controller that answers comes first.
        Responder controller;
        // Replaces the owner, which loading had made the window's controller. The delegate still
        // answers search() as well, yet its log stays at one entry: an action goes to the first
        // responder that has it and stops there.
        NibLoader::setWindowController(root.get(), &controller);
        QCOMPARE(NibLoader::targetForAction(nilTargeted), &controller);
        QTest::mouseClick(nilTargeted, Qt::LeftButton);
        QCOMPARE(controller.received, QStringList{QStringLiteral("search:nilTargeted")});
        QCOMPARE(delegate.received.size(), 1);

        // A window that names its controller itself.
        Responder named;
        // The property wins over the controller set just before, which is still registered for
        // this window at this point.
        root->setProperty("windowController", QVariant::fromValue<QObject*>(&named));
        QTest::mouseClick(nilTargeted, Qt::LeftButton);
        QCOMPARE(named.received.size(), 1);
        // An invalid QVariant removes a dynamic property altogether, so the window no longer names
        // a controller of its own.
        root->setProperty("windowController", QVariant());

        // Another window active: its chain, not this one's.
        QWidget other;
        // The search starts from the active window, not from the window the button is in. The new
        // one has no controller, so the delegate is next, and once that is cleared the result is
        // null and sending returns false.
        activate(&other);
        QCOMPARE(NibLoader::targetForAction(nilTargeted), &delegate);
        NibLoader::setApplicationDelegate(nullptr);
        QCOMPARE(NibLoader::targetForAction(nilTargeted), nullptr);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("nothing answers action search")));
        QVERIFY(!NibLoader::sendAction(nilTargeted));
    }

    void menuItemsAreValidatedWhenTheMenuShows()
    {
        Delegate delegate;
        Responder controller;
        NibLoader::setApplicationDelegate(&delegate);
        NibLoader nib(&controller);
        // One menu action has no responder. Outside strict mode that is a warning, and the item is
        // loaded all the same, so its disabled state can be checked below.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("nobodyHandlesThis")));
        std::unique_ptr<QWidget> root(nib.loadFile(file("Menus.ui")));
        QVERIFY2(root, qPrintable(nib.errorString()));
        activate(root.get());

        auto* menu = nib.outlet<QMenu>(QStringLiteral("menuView"));
        auto* allowed = nib.outlet<QAction>(QStringLiteral("actionAllowed"));
        auto* refused = nib.outlet<QAction>(QStringLiteral("actionRefused"));
        auto* plain = nib.outlet<QAction>(QStringLiteral("actionPlain"));
        auto* orphan = nib.outlet<QAction>(QStringLiteral("actionOrphan"));
        QVERIFY(menu && allowed && refused && plain && orphan);
        QCOMPARE(NibLoader::tag(refused), 2);

        QSignalSpy shown(menu, &QMenu::aboutToShow);
        menu->popup(root->mapToGlobal(QPoint(10, 10)));
        QTRY_VERIFY(menu->isVisible());
        QCOMPARE(shown.count(), 1);
        // Items 1 and 2 were each asked about once, in menu order. The other two do not show up,
        // because the controller does not answer their actions and so is not asked to validate
        // them.
        QCOMPARE(controller.validatedTags, (QList<int>{1, 2}));
        QVERIFY(allowed->isEnabled());
        QVERIFY(!refused->isEnabled());
        QVERIFY(plain->isEnabled());     // the delegate answers; it has no validateMenuItem
        QVERIFY(!orphan->isEnabled());   // nobody answers

        menu->hide();
        QTRY_VERIFY(!menu->isVisible());
        // Shortcuts still reach the command, which validates again.
        QVERIFY(refused->isEnabled());
        QVERIFY(!NibLoader::sendAction(refused));
        allowed->trigger();
        plain->trigger();
        QCOMPARE(controller.received, QStringList{QStringLiteral("toggleItem:actionAllowed")});
        QCOMPARE(delegate.received, QStringList{QStringLiteral("plainCommand")});
    }

    void editingCommandsGoToTheFocusedField()
    {
        Responder controller;
        NibLoader::setStrict(true);   // copy: and selectAll: are known text editing commands
        NibLoader nib(&controller);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("nobodyHandlesThis")));
        // Only the action nobody handles stops the strict load. The same loader is then used
        // again, and its error list is empty after the second load, so errors do not pile up from
        // one load to the next.
        QVERIFY(!nib.loadFile(file("Menus.ui")));
        NibLoader::setStrict(false);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("nobodyHandlesThis")));
        std::unique_ptr<QWidget> root(nib.loadFile(file("Menus.ui")));
        QVERIFY(root);
        QCOMPARE(nib.errors().size(), 0);
        activate(root.get());
        auto* field = nib.outlet<QLineEdit>(QStringLiteral("field"));
        auto* menu = nib.outlet<QMenu>(QStringLiteral("menuEdit"));
        auto* copy = nib.outlet<QAction>(QStringLiteral("actionCopy"));
        auto* selectAll = nib.outlet<QAction>(QStringLiteral("actionSelectAll"));
        field->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), field);

        // The focused field comes before the window's controller, which has no copy() anyway.
        QCOMPARE(NibLoader::targetForAction(copy), field);
        // Called directly, without popping the menu up, so the focus stays in the field while the
        // items are judged.
        NibLoader::validateMenu(menu);
        QVERIFY(!copy->isEnabled());        // nothing selected
        QVERIFY(!selectAll->isEnabled());   // nothing to select
        // setText() selects nothing, so only the second command becomes available. Once it has
        // selected all of "tulips", a further validation enables copying too.
        field->setText(QStringLiteral("tulips"));
        NibLoader::validateMenu(menu);
        QVERIFY(!copy->isEnabled());
        QVERIFY(selectAll->isEnabled());
        QVERIFY(NibLoader::sendAction(selectAll));
        QCOMPARE(field->selectedText(), QStringLiteral("tulips"));
        NibLoader::validateMenu(menu);
        QVERIFY(copy->isEnabled());
    }

    void declaredBindings()
    {
        UserDefaults* defaults = UserDefaults::standardUserDefaults();
        // Stored before the load, so the box can be checked at once only if the binding reads the
        // present value when it is made.
        defaults->setBool(true, QStringLiteral("PLShowWelcomeScreenAtStartup"));
        Owner owner;
        owner.setCount(3);
        NibLoader nib(&owner);
        std::unique_ptr<QWidget> root(nib.loadFile(file("OwnerActions.ui")));
        QVERIFY2(root, qPrintable(nib.errorString()));
        auto* box = nib.outlet<QCheckBox>(QStringLiteral("showWelcome"));
        auto* label = nib.outlet<QLabel>(QStringLiteral("countLabel"));
        QVERIFY(box->isChecked());
        QCOMPARE(label->text(), QStringLiteral("3 photos"));
        // Tests the other direction: the click must travel from the box back into the defaults.
        box->click();
        QCOMPARE(defaults->boolForKey(QStringLiteral("PLShowWelcomeScreenAtStartup")), false);
        // countChanged() is what carries this to the label, through the transformer: 12 becomes
        // "12 photos" without a reload.
        owner.setCount(12);
        QCOMPARE(label->text(), QStringLiteral("12 photos"));
        QVERIFY(Binding::bindingForProperty(label, QStringLiteral("text")));
    }
};

// With Qt Widgets in use the macro makes a QApplication, which the windows above need. The moc
// output is included below because the Q_OBJECT classes are declared in this source and not in a
// header.
QTEST_MAIN(TestNibLoader)
#include "tst_nibloader.moc"
