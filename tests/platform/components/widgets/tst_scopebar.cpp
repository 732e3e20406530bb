// The scope bar in a real window: groups from the data source, and the
// selection callbacks of both modes, for the user's clicks (on the buttons,
// or in the menu of a group folded for want of room) and the program's own
// setSelected alike; groups folding from the end as the bar narrows.
#include "WidgetsDemo.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <QTimer>

using platform::ScopeBar;
using Call = ScopeBarDemoController::Call;

class TestScopeBar : public QObject {
    Q_OBJECT

    enum By { Click, Menu, Program };

    // Changes an item's state the way the row asks: a click on its button,
    // a click in its folded group's menu, or the program.
    void change(By by, bool state, const QString& identifier, int group)
    {
        if (by == Program) {
            bar_->setSelected(state, identifier, group);
            return;
        }
        const bool radio = bar_->selectionMode(group) == ScopeBar::RadioSelection;
        if (by == Click) {
            QAbstractButton* button = bar_->buttonForItem(identifier, group);
            QVERIFY(button && button->isVisible());
            if (button->isChecked() != state || radio)
                QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
        QVERIFY(bar_->isGroupFolded(group));
        QAbstractButton* menuButton = bar_->menuButtonForGroup(group);
        QVERIFY(menuButton && menuButton->isVisible());
        const int index = bar_->itemIdentifiers(group).indexOf(identifier);
        QVERIFY(index >= 0);
        if (bar_->isSelected(identifier, group) == state && !radio)
            return;
        // The menu opens modally on the press: click its item once it shows.
        bool clicked = false;
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, this, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible() || clicked)
                return;
            clicked = true;
            QAction* action = menu->actions().value(index);
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        });
        poll.start();
        QTest::mouseClick(menuButton, Qt::LeftButton);
        QTRY_VERIFY(clicked && !QApplication::activePopupWidget());
    }

    // Makes the bar so narrow that every group folds when by is Menu.
    void foldFor(By by)
    {
        if (by == Menu) {
            bar_->resize(bar_->minimumSizeHint().width(), bar_->height());
            for (int g = 0; g < bar_->numberOfGroups(); ++g)
                QVERIFY(bar_->isGroupFolded(g));
        }
    }

private Q_SLOTS:
    void init()
    {
        controller_ = std::make_unique<ScopeBarDemoController>();
        window_ = std::make_unique<QWidget>();
        bar_ = new ScopeBar(window_.get());
        bar_->setDataSource(controller_.get());
        bar_->setDelegate(controller_.get());
        bar_->reloadData();
        // Room for every group's buttons.
        window_->resize(bar_->sizeHint().width() + 300, 40);
        bar_->resize(bar_->sizeHint());
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }
    void cleanup()
    {
        window_.reset();
        controller_.reset();
    }

    void groupsComeFromTheDataSource()
    {
        QCOMPARE(bar_->numberOfGroups(), 3);
        QCOMPARE(bar_->label(0), QStringLiteral("License:"));
        QCOMPARE(bar_->label(2), QStringLiteral("Min. Size:"));
        QCOMPARE(bar_->selectionMode(0), ScopeBar::MultipleSelection);
        QCOMPARE(bar_->selectionMode(1), ScopeBar::RadioSelection);
        QVERIFY(!bar_->hasSeparatorBefore(0));
        QVERIFY(bar_->hasSeparatorBefore(1));
        QCOMPARE(bar_->itemIdentifiers(2), (QStringList{"0", "480", "1080"}));
        QCOMPARE(bar_->buttonForItem(QStringLiteral("480"), 2)->text(), QStringLiteral("480px"));
        QVERIFY(bar_->buttonForItem(QStringLiteral("480"), 2)->isVisible());
        QVERIFY(!bar_->buttonForItem(QStringLiteral("480"), 1));
        // A radio group starts with its first item; a multiple group empty.
        QCOMPARE(bar_->selectedItems(1), QStringList{"Relevance"});
        QCOMPARE(bar_->selectedItems(0), QStringList());
        QVERIFY(controller_->calls.isEmpty());
    }

    void multipleSelection_data()
    {
        QTest::addColumn<int>("by");
        QTest::newRow("click") << int(Click);
        QTest::newRow("menu") << int(Menu);
        QTest::newRow("program") << int(Program);
    }
    void multipleSelection()
    {
        QFETCH(int, by);
        const By byUser = By(by);
        foldFor(byUser);
        change(byUser, true, QStringLiteral("Commercial"), 0);
        change(byUser, true, QStringLiteral("CC"), 0);
        change(byUser, false, QStringLiteral("Commercial"), 0);
        QCOMPARE(controller_->calls, (QList<Call>{{true, "Commercial", 0}, {true, "CC", 0}, {false, "Commercial", 0}}));
        QCOMPARE(bar_->selectedItems(0), QStringList{"CC"});
        QVERIFY(bar_->buttonForItem(QStringLiteral("CC"), 0)->isChecked());
        QVERIFY(!bar_->buttonForItem(QStringLiteral("Commercial"), 0)->isChecked());
        // Setting the state an item already has is no change.
        bar_->setSelected(true, QStringLiteral("CC"), 0);
        QCOMPARE(controller_->calls.size(), 3);
    }

    void radioSelection_data() { multipleSelection_data(); }
    void radioSelection()
    {
        QFETCH(int, by);
        const By byUser = By(by);
        foldFor(byUser);
        change(byUser, true, QStringLiteral("Date"), 1);
        // Only the item that becomes selected is reported, with state true.
        QCOMPARE(controller_->calls, (QList<Call>{{true, "Date", 1}}));
        QCOMPARE(bar_->selectedItems(1), QStringList{"Date"});
        QVERIFY(!bar_->buttonForItem(QStringLiteral("Relevance"), 1)->isChecked());
        QVERIFY(bar_->buttonForItem(QStringLiteral("Date"), 1)->isChecked());

        // The selected item cannot be turned off: nothing changes.
        change(byUser, true, QStringLiteral("Date"), 1);
        bar_->setSelected(false, QStringLiteral("Date"), 1);
        QCOMPARE(controller_->calls.size(), 1);
        QCOMPARE(bar_->selectedItems(1), QStringList{"Date"});
        QVERIFY(bar_->buttonForItem(QStringLiteral("Date"), 1)->isChecked());

        change(byUser, true, QStringLiteral("480"), 2);
        QCOMPARE(controller_->calls.last(), (Call{true, "480", 2}));
        QCOMPARE(bar_->selectedItems(1), QStringList{"Date"});   // other groups keep theirs
    }

    // Groups give way from the last one back; a folded group's button names
    // its selection, and no button is ever squeezed below its text.
    void foldsFromTheEndWhenNarrow()
    {
        auto noButtonSqueezed = [this] {
            for (QAbstractButton* button : bar_->findChildren<QAbstractButton*>())
                if (button->isVisible() && button->width() < button->sizeHint().width())
                    return false;
            return true;
        };
        const int wide = bar_->sizeHint().width();
        const int narrow = bar_->minimumSizeHint().width();
        QVERIFY(narrow < wide);
        const QList<std::pair<int, QList<bool>>> widths{
            {wide, {false, false, false}},
            {wide - 1, {false, false, true}},
            {narrow, {true, true, true}},
            {narrow - 40, {true, true, true}},
            {wide + 200, {false, false, false}},
        };
        for (const auto& [width, folded] : widths) {
            bar_->resize(width, bar_->height());
            QCoreApplication::processEvents();   // the bar's layout catches up
            for (int g = 0; g < 3; ++g) {
                QCOMPARE(bar_->isGroupFolded(g), folded[g]);
                QCOMPARE(bar_->menuButtonForGroup(g)->isVisible(), folded[g]);
                for (const QString& identifier : bar_->itemIdentifiers(g))
                    QCOMPARE(bar_->buttonForItem(identifier, g)->isVisible(), !folded[g]);
            }
            if (width >= narrow)
                QVERIFY2(noButtonSqueezed(), qPrintable(QString::number(width)));
        }
        bar_->resize(narrow, bar_->height());
        QCOMPARE(bar_->menuButtonForGroup(1)->text(), QStringLiteral("Relevance"));
        QCOMPARE(bar_->menuButtonForGroup(0)->text(), QStringLiteral("\u2014"));   // nothing selected
        bar_->setSelected(true, QStringLiteral("Date"), 1);
        QCOMPARE(bar_->menuButtonForGroup(1)->text(), QStringLiteral("Date"));
        QVERIFY(controller_->calls.size() == 1);
    }

    // A bar filled and given selections before any layout gave it its width
    // stays unfolded until then; shown narrow, it folds, and its groups'
    // menus tick what was selected before.
    void foldsOnlyOnceItHasItsWidth()
    {
        QWidget window;
        auto& bar = *new ScopeBar(&window);
        bar.setDataSource(controller_.get());
        bar.setDelegate(controller_.get());
        bar.reloadData();
        bar.setSelected(true, QStringLiteral("Date"), 1);
        bar.setSelected(true, QStringLiteral("1080"), 2);
        for (int g = 0; g < 3; ++g) {
            QVERIFY(!bar.isGroupFolded(g));
            QVERIFY(bar.menuButtonForGroup(g)->isHidden());
        }
        bar.resize(bar.minimumSizeHint().width(), 30);
        window.resize(bar.size());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (int g = 0; g < 3; ++g)
            QVERIFY(bar.isGroupFolded(g));
        QCOMPARE(bar.menuButtonForGroup(1)->text(), QStringLiteral("Date"));
        auto* sizes = qobject_cast<QToolButton*>(bar.menuButtonForGroup(2));
        QVERIFY(sizes && sizes->menu());
        const QList<QAction*> actions = sizes->menu()->actions();
        QCOMPARE(actions.size(), 3);
        QCOMPARE(QList<bool>({actions[0]->isChecked(), actions[1]->isChecked(), actions[2]->isChecked()}),
                 QList<bool>({false, false, true}));
        // Changes after the menu was made reach it too.
        bar.setSelected(true, QStringLiteral("480"), 2);
        QVERIFY(actions[1]->isChecked() && !actions[2]->isChecked());
    }

    void unknownItemsAreIgnored()
    {
        bar_->setSelected(true, QStringLiteral("Nothing"), 1);
        bar_->setSelected(true, QStringLiteral("Date"), 7);
        QVERIFY(controller_->calls.isEmpty());
        QCOMPARE(bar_->selectedItems(1), QStringList{"Relevance"});
    }

    void reloadKeepsStatesAndReportsNothing()
    {
        bar_->setSelected(true, QStringLiteral("Derivatives"), 0);
        bar_->setSelected(true, QStringLiteral("1080"), 2);
        controller_->calls.clear();
        controller_->groups[2].items.removeFirst();   // "Any" goes away
        bar_->reloadData();
        QVERIFY(controller_->calls.isEmpty());
        QCOMPARE(bar_->selectedItems(0), QStringList{"Derivatives"});
        QCOMPARE(bar_->selectedItems(2), QStringList{"1080"});
        QVERIFY(bar_->buttonForItem(QStringLiteral("1080"), 2)->isChecked());
    }

    void delegateMayReloadFromAClick()
    {
        controller_->reloadOnChange = true;
        QTest::mouseClick(bar_->buttonForItem(QStringLiteral("Interest"), 1), Qt::LeftButton);
        QCOMPARE(controller_->calls, (QList<Call>{{true, "Interest", 1}}));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(bar_->selectedItems(1), QStringList{"Interest"});
        QTest::mouseClick(bar_->buttonForItem(QStringLiteral("CC"), 0), Qt::LeftButton);
        QCOMPARE(controller_->calls.last(), (Call{true, "CC", 0}));
    }

    void dataSourceAndDelegateThatGoAway()
    {
        controller_.reset();
        QVERIFY(!bar_->delegate());
        QVERIFY(!bar_->dataSource());
        // Clicks and the program's changes still work, told to no one.
        QTest::mouseClick(bar_->buttonForItem(QStringLiteral("Date"), 1), Qt::LeftButton);
        QCOMPARE(bar_->selectedItems(1), QStringList{"Date"});
        bar_->setSelected(true, QStringLiteral("CC"), 0);
        QVERIFY(bar_->isSelected(QStringLiteral("CC"), 0));
        bar_->reloadData();
        QCOMPARE(bar_->numberOfGroups(), 0);
    }

private:
    std::unique_ptr<ScopeBarDemoController> controller_;
    std::unique_ptr<QWidget> window_;
    ScopeBar* bar_ = nullptr;
};

QTEST_MAIN(TestScopeBar)
#include "tst_scopebar.moc"
