// The scope bar in a real window: groups from the data source, and the
// selection callbacks of both modes, for the user's clicks and the
// program's own setSelected alike.
#include "WidgetsDemo.h"

#include <QAbstractButton>
#include <QTest>

using platform::ScopeBar;
using Call = ScopeBarDemoController::Call;

class TestScopeBar : public QObject {
    Q_OBJECT

    // Changes an item's state the way the row asks: a click, or the program.
    void change(bool byUser, bool state, const QString& identifier, int group)
    {
        if (byUser) {
            QAbstractButton* button = bar_->buttonForItem(identifier, group);
            QVERIFY(button);
            if (button->isChecked() != state || bar_->selectionMode(group) == ScopeBar::RadioSelection)
                QTest::mouseClick(button, Qt::LeftButton);
        } else {
            bar_->setSelected(state, identifier, group);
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
        window_->resize(640, 40);
        bar_->resize(640, bar_->sizeHint().height());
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
        QTest::addColumn<bool>("byUser");
        QTest::newRow("click") << true;
        QTest::newRow("program") << false;
    }
    void multipleSelection()
    {
        QFETCH(bool, byUser);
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
        QFETCH(bool, byUser);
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
