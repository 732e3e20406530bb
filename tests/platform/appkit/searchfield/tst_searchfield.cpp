// The search field keeps its recent searches: Return puts the term at the
// front once, the list is bounded, kept under its autosave name across
// fields (and so across runs), and picking an entry from its menu searches
// for it again. A nib names the class and wires its action.
#include "appkit/NibLoader.h"
#include "appkit/SearchField.h"
#include "foundation/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>
#include <QToolButton>

using namespace platform;

class Owner : public QObject {
    Q_OBJECT
public:
    QStringList searched;
public Q_SLOTS:
    void performSearch(QObject* sender)
    {
        auto* field = qobject_cast<SearchField*>(sender);
        // The list already holds the term when the action arrives.
        searched << (field ? field->text() + QLatin1Char('|') + field->recentSearches().value(0) : QString());
    }
};

class TestSearchField : public QObject {
    Q_OBJECT

    static void search(SearchField& field, const QString& term)
    {
        field.setText(term);
        QTest::keyClick(&field, Qt::Key_Return);
    }

private Q_SLOTS:
    void returnPutsTheTermInFrontOnce()
    {
        SearchField field;
        search(field, QStringLiteral("harbour"));
        search(field, QStringLiteral("lighthouse"));
        search(field, QStringLiteral("harbour"));
        search(field, QString());   // an empty field is no search
        QCOMPARE(field.recentSearches(), (QStringList{QStringLiteral("harbour"), QStringLiteral("lighthouse")}));
        field.setMaximumRecents(3);
        for (const char* term : {"a", "b", "c", "d"})
            search(field, QString::fromLatin1(term));
        QCOMPARE(field.recentSearches(), (QStringList{"d", "c", "b"}));
        // Written from outside (a search sheet): repeats and empties dropped.
        field.setRecentSearches({QStringLiteral("x"), QString(), QStringLiteral("x"), QStringLiteral("y")});
        QCOMPARE(field.recentSearches(), (QStringList{"x", "y"}));
        QCOMPARE(field.property("recentSearches").toStringList(), (QStringList{"x", "y"}));
    }

    void theListOutlivesTheField()
    {
        const QString name = QStringLiteral("TestRecents");
        {
            SearchField field;
            field.setRecentsAutosaveName(name);
            search(field, QStringLiteral("Jānis's café"));
        }
        SearchField later;
        later.setRecentsAutosaveName(name);
        QCOMPARE(later.recentSearches(), QStringList{QStringLiteral("Jānis's café")});
        // A field without the name keeps a list of its own.
        SearchField other;
        QVERIFY(other.recentSearches().isEmpty());
    }

    void theMenuSearchesAgainAndClears()
    {
        SearchField field;
        search(field, QStringLiteral("harbour"));
        search(field, QStringLiteral("fox"));
        QSignalSpy returned(&field, &QLineEdit::returnPressed);
        QMenu* menu = field.recentsMenu();
        QStringList texts;
        QAction* harbour = nullptr;
        QAction* clear = nullptr;
        const auto items = menu->actions();
        for (QAction* item : items) {
            texts << item->text();
            if (item->text() == QLatin1String("harbour"))
                harbour = item;
            if (item->text() == QLatin1String("Clear Recent Searches"))
                clear = item;
        }
        QVERIFY2(harbour && clear, qPrintable(texts.join(u',')));
        harbour->trigger();
        QCOMPARE(field.text(), QStringLiteral("harbour"));
        QCOMPARE(returned.count(), 1);
        QCOMPARE(field.recentSearches().value(0), QStringLiteral("harbour"));
        clear->trigger();
        QVERIFY(field.recentSearches().isEmpty());
        QVERIFY(!field.recentsMenu()->actions().value(0)->isEnabled());
    }

    // The icons and the clear button are made only once the field is on
    // screen; from then on it has both, and the button clears the field.
    void onScreenItHasItsIconsAndAClearButton()
    {
        SearchField field;
        field.setText(QStringLiteral("harbour"));
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        QTRY_VERIFY(field.isClearButtonEnabled());
        QAction* magnifier = nullptr;
        const auto actions = field.actions();
        for (QAction* action : actions)
            if (action->toolTip() == QLatin1String("Recent Searches"))
                magnifier = action;
        QVERIFY(magnifier);
        QVERIFY(!magnifier->icon().isNull());
        QVERIFY(!magnifier->icon().pixmap(16).isNull());
        QAction* clear = field.findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction"));
        QVERIFY(clear);
        QVERIFY(!clear->icon().pixmap(16).isNull());
        QToolButton* button = nullptr;
        const auto buttons = field.findChildren<QToolButton*>();
        for (QToolButton* candidate : buttons)
            if (candidate->defaultAction() == clear)
                button = candidate;
        QVERIFY(button);
        QCOMPARE(button->accessibleName(), QStringLiteral("Clear"));
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(field.text().isEmpty());
    }

    void aNibMakesAndWiresIt()
    {
        QTemporaryFile ui(QStringLiteral("XXXXXX.ui"));
        QVERIFY(ui.open());
        ui.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0"><class>Form</class>
 <widget class="QWidget" name="form">
  <widget class="SearchField" name="searchField">
   <property name="recentsAutosaveName"><string>NibRecents</string></property>
   <property name="action" stdset="0"><string>performSearch:</string></property>
   <property name="target" stdset="0"><string>owner</string></property>
  </widget>
 </widget>
 <customwidgets><customwidget><class>SearchField</class><extends>QLineEdit</extends></customwidget></customwidgets>
</ui>)");
        ui.close();
        Owner owner;
        NibLoader nib(&owner);
        std::unique_ptr<QWidget> root(nib.loadFile(ui.fileName()));
        QVERIFY2(root, qPrintable(nib.errorString()));
        auto* field = nib.outlet<SearchField>(QStringLiteral("searchField"));
        QVERIFY(field);
        QCOMPARE(field->recentsAutosaveName(), QStringLiteral("NibRecents"));
        search(*field, QStringLiteral("owl"));
        QCOMPARE(owner.searched, QStringList{QStringLiteral("owl|owl")});
    }
};

QTEST_MAIN(TestSearchField)
#include "tst_searchfield.moc"
