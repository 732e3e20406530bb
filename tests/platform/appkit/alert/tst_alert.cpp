// Alerts: return codes of added and classic buttons, default and Escape
// buttons, the suppression check box, sheets with end handlers, one sheet at
// a time on a window, how the dialog looks (bold message, icon by kind,
// title, no minimise or maximise, mnemonics), and the texts of presented
// errors.
#include "appkit/Alert.h"
#include "foundation/Error.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QThread>
#include <QTimer>

using namespace platform;

// Runs alerts without a user. The presentation observer is called with an alert once it is shown
// and presses its buttons or reads its dialog; because runModal blocks, the observer has to be set
// beforehand. Sheets return at once, so those tests act on the alert directly and then check the
// end handler. The observer is static and shared by the tests, which is why the observers remove
// themselves and cleanup clears what is left.
class TestAlert : public QObject {
    Q_OBJECT

    // Answers the next alert shown by pressing the button with code.
    static void answerNextWith(int code)
    {
        // Takes itself away before pressing, so it answers one alert only. The code is captured by
        // value because this function has returned by the time the alert is shown.
        Alert::setPresentationObserver([code](Alert* alert) {
            Alert::setPresentationObserver({});
            QVERIFY(alert->pressButtonWithReturnCode(code));
        });
    }

    // Notes the texts of the next alert shown and ends it with its first button.
    static void captureNext(QString* message, QString* informative)
    {
        // Writes through the pointers when the alert appears, so both strings have to live until
        // then. Pressing the first button ends the alert and lets a blocked caller go on.
        Alert::setPresentationObserver([message, informative](Alert* shown) {
            Alert::setPresentationObserver({});
            *message = shown->messageText();
            *informative = shown->informativeText();
            shown->pressButtonWithReturnCode(1000);
        });
    }

    static QString labelText(Alert* alert, const char* name)
    {
        // Finds the label by the object name that Qt gives it inside QMessageBox. If it is not
        // there, the result is a null string, so the comparison fails without a crash.
        auto* label = alert->dialog()->findChild<QLabel*>(QLatin1String(name));
        return label ? label->text() : QString();
    }

private Q_SLOTS:
    // Runs after each test and each data row. A test that fails before its alert appears would
    // otherwise leave its observer behind to answer an alert of the next one.
    void cleanup() { Alert::setPresentationObserver({}); }

    void addedButtons_data()
    {
        QTest::addColumn<int>("pressed");
        // Added buttons are numbered from 1000 in the order in which they were added, so the third
        // one returns 1002.
        QTest::newRow("first") << 1000;
        QTest::newRow("second") << 1001;
        QTest::newRow("third") << 1002;
    }

    void addedButtons()
    {
        QFETCH(int, pressed);
        Alert alert;
        alert.setMessageText(QStringLiteral("Replace the file?"));
        alert.addButtonWithTitle(QStringLiteral("Replace"));
        alert.addButtonWithTitle(QStringLiteral("Keep Both"));
        alert.addButtonWithTitle(QStringLiteral("Cancel"));
        // Has to come before runModal, which does not return until a button has been pressed.
        answerNextWith(pressed);
        QCOMPARE(alert.runModal(), pressed);
        QCOMPARE(alert.returnCode(), pressed);
        QVERIFY(!alert.isVisible());
        // The titles come back as they were given, although the buttons themselves carry mnemonic
        // marks.
        QCOMPARE(alert.buttonTitles(), (QStringList{"Replace", "Keep Both", "Cancel"}));
    }

    void classicButtons_data()
    {
        QTest::addColumn<int>("pressed");
        // The classic form has its own codes, 1, 0 and -1 for the default, alternate and other
        // button. They do not overlap with the numbers from 1000 that added buttons use.
        QTest::newRow("default") << 1;
        QTest::newRow("alternate") << 0;
        QTest::newRow("other") << -1;
    }

    void classicButtons()
    {
        QFETCH(int, pressed);
        // The titles are passed in the order default, alternate, other, followed by the
        // informative text. The alert belongs to the caller, so the unique_ptr deletes it.
        std::unique_ptr<Alert> alert(Alert::alertWithMessageText(QStringLiteral("Which display?"),
                                                                 QStringLiteral("Left"), QStringLiteral("Right"),
                                                                 QStringLiteral("Cancel"), QStringLiteral("Pick one.")));
        answerNextWith(pressed);
        QCOMPARE(alert->runModal(), pressed);
    }

    void keyboard_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("expected");
        QTest::newRow("return presses the first") << int(Qt::Key_Return) << 1000;
        // Escape goes to the button titled Cancel, here the second one, so the code is 1001 and
        // not a separate value for a dismissed dialog.
        QTest::newRow("escape presses Cancel") << int(Qt::Key_Escape) << 1001;
    }

    void keyboard()
    {
        QFETCH(int, key);
        QFETCH(int, expected);
        Alert alert;
        alert.addButtonWithTitle(QStringLiteral("Download"));
        alert.addButtonWithTitle(QStringLiteral("Cancel"));
        // The key is sent from the observer because the dialog has to be on screen to receive it,
        // and the test itself is blocked in runModal by then.
        Alert::setPresentationObserver([key](Alert* shown) {
            Alert::setPresentationObserver({});
            QTest::keyClick(shown->dialog(), Qt::Key(key));
        });
        QCOMPARE(alert.runModal(), expected);
    }

    void endedWithoutAButtonAnswersTheDefault()
    {
        // The termination alert: no Cancel button, so nothing answers Escape;
        // a dialog ended some other way must not read as "Quit".
        std::unique_ptr<Alert> alert(Alert::alertWithMessageText(QStringLiteral("Downloads In Progress"),
                                                                 QStringLiteral("Don't Quit"), QString(),
                                                                 QStringLiteral("Quit"), QString()));
        Alert::setPresentationObserver([](Alert* shown) {
            Alert::setPresentationObserver({});
            // With no Cancel button Escape must do nothing, so the alert has to be visible still.
            // Only then does reject close the dialog without any button.
            QTest::keyClick(shown->dialog(), Qt::Key_Escape);
            QVERIFY(shown->isVisible());
            shown->dialog()->reject();
        });
        // The default button is "Don't Quit" with code 1, while "Quit" is the other button with
        // code -1. A dialog closed without an answer must give the first, so that downloads are
        // not cut off by accident.
        QCOMPARE(alert->runModal(), int(Alert::DefaultReturn));
    }

    void withoutButtonsShowsOK()
    {
        Alert alert;
        alert.setMessageText(QStringLiteral("Download Not Allowed"));
        // No button was added, yet the code of the first one works: the alert supplies an OK
        // button when it is shown, and that button is numbered like an added one.
        answerNextWith(1000);
        QCOMPARE(alert.runModal(), 1000);
        QCOMPARE(alert.buttonTitles(), QStringList{QStringLiteral("OK")});
    }

    void textsAndStyle()
    {
        Alert alert;
        // The texts contain tags on purpose. A label that detects rich text by itself would render
        // them and lose the characters, which matters for texts that come from outside, such as a
        // search term.
        alert.setMessageText(QStringLiteral("<b>No Results</b>"));
        alert.setInformativeText(QStringLiteral("Nothing matched <i>tulips</i>."));
        alert.setAlertStyle(Alert::Critical);
        Alert::setPresentationObserver([](Alert* shown) {
            Alert::setPresentationObserver({});
            // While the alert is running it is the only entry in the list; after runModal the list
            // must be empty again.
            QCOMPARE(Alert::visibleAlerts(), QList<Alert*>{shown});
            QCOMPARE(shown->dialog()->icon(), QMessageBox::Critical);
            // Shown as text, never as markup.
            QCOMPARE(labelText(shown, "qt_msgbox_label"), QStringLiteral("<b>No Results</b>"));
            QCOMPARE(shown->dialog()->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))->textFormat(),
                     Qt::PlainText);
            shown->pressButtonWithReturnCode(1000);
        });
        alert.runModal();
        QVERIFY(Alert::visibleAlerts().isEmpty());
    }

    void suppressionState_data()
    {
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<int>("pressed");
        QTest::newRow("ticked, first") << true << 1000;
        QTest::newRow("clear, first") << false << 1000;
        // The check box is independent of the answer, so a tick has to survive even when the
        // second button ends the alert.
        QTest::newRow("ticked, second") << true << 1001;
    }

    void suppressionState()
    {
        QFETCH(bool, ticked);
        QFETCH(int, pressed);
        Alert alert;
        alert.addButtonWithTitle(QStringLiteral("OK"));
        alert.addButtonWithTitle(QStringLiteral("Cancel"));
        alert.setShowsSuppressionButton(true);
        Alert::setPresentationObserver([ticked, pressed](Alert* shown) {
            Alert::setPresentationObserver({});
            QCheckBox* box = shown->dialog()->checkBox();
            QVERIFY(box && box->isVisible());
            // The box inside the dialog and the one handed out by the alert must be the same
            // object, or a tick by the user would not reach the code that reads it.
            QCOMPARE(box, shown->suppressionButton());
            QCOMPARE(Alert::withoutMnemonic(box->text()), QStringLiteral("Do not show this message again"));
            if (ticked)
                box->click();
            shown->pressButtonWithReturnCode(pressed);
        });
        QCOMPARE(alert.runModal(), pressed);
        // Read after the dialog has ended, which is when callers need it, so the box must live as
        // long as the alert and not only as long as it is shown.
        QCOMPARE(alert.suppressionButton()->isChecked(), ticked);
    }

    void sheetReturnsAtOnceAndEndsInHandler()
    {
        QMainWindow window;
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Made on the heap because the end handler disposes of it; an alert on the stack would be
        // deleted a second time.
        auto* alert = new Alert;
        alert->setMessageText(QStringLiteral("No More Results"));
        alert->addButtonWithTitle(QStringLiteral("OK"));
        alert->addButtonWithTitle(QStringLiteral("Search Again"));
        alert->setShowsSuppressionButton(true);
        int ended = 0;
        int endedCode = 0;
        bool suppressed = false;
        Alert* endedAlert = nullptr;
        // The handler captures locals by reference, which works because the sheet ends before this
        // test returns. It reads the check box while the alert still exists and then leaves the
        // deletion to the event loop, as the alert is still in the middle of its own call.
        alert->beginSheetModalForWindow(&window, [&](Alert* a, int code) {
            ++ended;
            endedCode = code;
            endedAlert = a;
            suppressed = a->suppressionButton()->isChecked();
            a->deleteLater();
        });
        // Returned at once, the sheet up on the window.
        QCOMPARE(ended, 0);
        // The sheet is already visible although the event loop has not run since the call.
        QVERIFY(alert->isVisible());
        QCOMPARE(alert->dialog()->windowModality(), Qt::WindowModal);
        QCOMPARE(alert->dialog()->parentWidget(), &window);
        QPointer<Alert> guard(alert);
        alert->suppressionButton()->click();
        QVERIFY(alert->pressButtonWithReturnCode(1001));
        // The handler runs inside the press, so the count is one without any waiting. That it is
        // not two shows that closing the dialog does not report a second end.
        QCOMPARE(ended, 1);
        QCOMPARE(endedCode, 1001);
        QCOMPARE(endedAlert, alert);
        QVERIFY(suppressed);
        // deleteLater takes effect only when the event loop runs, so the guard becomes null after
        // a moment and not at once.
        QTRY_VERIFY(!guard);
    }

    // A window shows one sheet at a time; later ones wait their turn, in
    // order, and one whose alert goes away while it waits is dropped.
    void sheetsWaitTheirTurn()
    {
        QMainWindow window;
        QMainWindow other;
        window.resize(400, 300);
        other.resize(400, 300);
        window.show();
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QStringList ended;
        // Begins a sheet whose handler notes its message and deletes the alert. The order of the
        // list therefore shows the order in which sheets ended, and an alert must not be touched
        // once its handler has run and events have been processed.
        auto begin = [&](QWidget* on, const QString& message) {
            auto* alert = Alert::alertWithMessageText(message, QString(), QString(), QString(), QString());
            alert->beginSheetModalForWindow(on, [&ended](Alert* a, int) {
                ended << a->messageText();
                a->deleteLater();
            });
            return alert;
        };
        Alert* first = begin(&window, QStringLiteral("First"));
        Alert* second = begin(&window, QStringLiteral("Second"));
        // Held by a QPointer because it is deleted while it waits; the plain pointers are for
        // sheets that end by a button.
        QPointer<Alert> dropped = begin(&window, QStringLiteral("Dropped"));
        Alert* third = begin(&window, QStringLiteral("Third"));
        Alert* elsewhere = begin(&other, QStringLiteral("Elsewhere"));
        // One on each window; the others wait.
        QVERIFY(first->isVisible() && elsewhere->isVisible());
        // A waiting sheet is neither visible nor lost, and isWaiting tells it apart from one that
        // has ended.
        QVERIFY(!second->isVisible() && second->isWaiting());
        QCOMPARE(Alert::visibleAlerts(), (QList<Alert*>{first, elsewhere}));
        // Deleted between Second and Third in the queue. The queue has to let go of it, or its
        // turn would reach a deleted object or hold up Third.
        delete dropped.data();

        QVERIFY(first->pressButtonWithReturnCode(Alert::DefaultReturn));
        // The next sheet comes up through the event loop and not within the press, so this waits
        // instead of checking at once.
        QTRY_VERIFY(second->isVisible());
        QVERIFY(!third->isVisible());
        // The list is in the order of appearance: First has left, and Second joins behind
        // Elsewhere although it was begun earlier.
        QCOMPARE(Alert::visibleAlerts(), (QList<Alert*>{elsewhere, second}));
        QCOMPARE(second->dialog()->parentWidget(), &window);
        QVERIFY(second->pressButtonWithReturnCode(Alert::DefaultReturn));
        QTRY_VERIFY(third->isVisible());
        QVERIFY(third->pressButtonWithReturnCode(Alert::DefaultReturn));
        QVERIFY(elsewhere->pressButtonWithReturnCode(Alert::DefaultReturn));
        QCOMPARE(ended, (QStringList{QStringLiteral("First"), QStringLiteral("Second"), QStringLiteral("Third"),
                                     QStringLiteral("Elsewhere")}));
        // Gives a sheet left in the queue by mistake the time to appear before the list is
        // checked.
        QTest::qWait(20);
        QVERIFY(Alert::visibleAlerts().isEmpty());

        // A waiting sheet goes with its window, its end handler unrun.
        QPointer<Alert> shown;
        QPointer<Alert> waiting;
        {
            QMainWindow doomed;
            doomed.show();
            shown = begin(&doomed, QStringLiteral("Shown"));
            waiting = begin(&doomed, QStringLiteral("Waiting"));
            QVERIFY(waiting->isWaiting());
        }
        // The window was destroyed at the end of the block; running events here would bring up the
        // waiting sheet if it were still queued.
        QTest::qWait(20);
        // Still the four from before, so neither the shown nor the waiting sheet ran its handler
        // when the window went. An end handler must not be relied on for cleaning up in that case.
        QCOMPARE(ended.size(), 4);
        // Their end handlers never ran: the alerts are still the caller's.
        delete shown.data();
        delete waiting.data();
    }

    // How the dialog looks: the message bold above the plain informative
    // text, the icon of its kind, a title that names it, no minimise or
    // maximise button, a mnemonic on every button and none shared.
    void presentation_data()
    {
        QTest::addColumn<int>("style");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<int>("icon");
        QTest::newRow("error") << int(Alert::Critical) << QStringList{QStringLiteral("OK")} << int(QMessageBox::Critical);
        QTest::newRow("warning") << int(Alert::Warning) << QStringList{QStringLiteral("OK")} << int(QMessageBox::Warning);
        QTest::newRow("information") << int(Alert::Informational) << QStringList{QStringLiteral("OK")}
                                     << int(QMessageBox::Information);
        // With more than one button the alert asks something, so the icon is a question mark in
        // place of the style's own. The rows with one button keep the icon of their style.
        QTest::newRow("a choice") << int(Alert::Warning)
                                  << QStringList{QStringLiteral("Don't Quit"), QStringLiteral("Quit")}
                                  << int(QMessageBox::Question);
        // Three titles begin with the same two letters and one holds a literal ampersand, so
        // simply taking the first letter of each title would give clashes.
        QTest::newRow("shared letters") << int(Alert::Informational)
                                        << QStringList{QStringLiteral("Save"), QStringLiteral("Save All"),
                                                       QStringLiteral("Salt & Pepper"), QStringLiteral("Cancel")}
                                        << int(QMessageBox::Question);
    }
    void presentation()
    {
        QFETCH(int, style);
        QFETCH(QStringList, buttons);
        QFETCH(int, icon);
        QMainWindow window;
        window.show();
        // Declared after the window and so destroyed before it, which keeps the alert from
        // outliving the window it is attached to.
        Alert alert;
        alert.setMessageText(QStringLiteral("Downloads In Progress"));
        alert.setInformativeText(QStringLiteral("Images are being downloaded."));
        alert.setAlertStyle(Alert::Style(style));
        for (const QString& title : buttons)
            alert.addButtonWithTitle(title);
        alert.setShowsSuppressionButton(true);
        // An empty handler is allowed; the alert is on the stack, so there is nothing for a
        // handler to delete.
        alert.beginSheetModalForWindow(&window, {});
        QMessageBox* box = alert.dialog();
        QVERIFY(box->isVisible());
        QCOMPARE(int(box->icon()), icon);
        QCOMPARE(box->windowTitle(), QStringLiteral("Downloads In Progress"));
        QVERIFY(!(box->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        auto* message = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(message && informative);
        QVERIFY(message->font().bold());
        QVERIFY(!informative->font().bold());
        // The labels may have different parents, so both positions are mapped to the dialog before
        // they are compared.
        QVERIFY(message->mapTo(box, QPoint(0, 0)).y() < informative->mapTo(box, QPoint(0, 0)).y());
        // The titles as given; the buttons with their mnemonics, none shared.
        QCOMPARE(alert.buttonTitles(), buttons);
        QSet<QChar> letters;
        QList<QAbstractButton*> all = alert.buttons();
        // The check box takes part as well, as its mnemonic is used in the same dialog and must
        // not clash with a button's.
        all.append(alert.suppressionButton());
        for (QAbstractButton* button : all) {
            const QString text = button->text();
            // Looks for an ampersand directly before a letter. In "&& Pepper" the second one is
            // followed by a space, so an escaped ampersand is not mistaken for a mnemonic.
            const qsizetype at = text.indexOf(QRegularExpression(QStringLiteral("&\\w")));
            QVERIFY2(at >= 0, qPrintable(text));
            // Compared in lower case, because Alt with a letter does not distinguish between "S"
            // and "s".
            const QChar letter = text.at(at + 1).toLower();
            QVERIFY2(!letters.contains(letter), qPrintable(text));
            letters.insert(letter);
        }
        QCOMPARE(Alert::withoutMnemonic(alert.buttons().last()->text()), buttons.last());
        QVERIFY(alert.pressButtonWithReturnCode(Alert::FirstButtonReturn));
    }

    void mnemonics()
    {
        // The third title brings its own mark and keeps it, which takes Q before the others are
        // served. "Quit" then moves on to its second letter, and "Don't Quit" can have its first.
        QCOMPARE(Alert::withMnemonics({QStringLiteral("Quit"), QStringLiteral("Don't Quit"), QStringLiteral("&Quote")}),
                 (QStringList{QStringLiteral("Q&uit"), QStringLiteral("&Don't Quit"), QStringLiteral("&Quote")}));
        // A literal ampersand is doubled, or the button would swallow it and underline what
        // follows.
        QCOMPARE(Alert::withMnemonics({QStringLiteral("Salt & Pepper")}), QStringList{QStringLiteral("&Salt && Pepper")});
        // The second argument lists letters that are already taken, without regard to case. Both
        // letters of "OK" are in it, so the title stays unmarked and no letter is shared.
        QCOMPARE(Alert::withMnemonics({QStringLiteral("OK")}, QStringLiteral("ok")), QStringList{QStringLiteral("OK")});
        // The way back: a single mark is dropped and a doubled one becomes a plain ampersand, so
        // the original title is restored.
        QCOMPARE(Alert::withoutMnemonic(QStringLiteral("&Salt && Pepper")), QStringLiteral("Salt & Pepper"));
    }

    void presentErrorNamesWhatFailed()
    {
        QMainWindow window;
        window.show();
        // The third argument becomes the window title, while the message still comes from the
        // error's description. Without it, a reader would see "Not found" but not what was
        // missing.
        Alert::presentError(Error(ErrorDomain::Cocoa, 4, {{ErrorKey::LocalizedDescription, QStringLiteral("Not found")}}),
                            &window, QStringLiteral("“Harbour” Could Not Be Downloaded"));
        QCOMPARE(Alert::visibleAlerts().size(), 1);
        Alert* shown = Alert::visibleAlerts().first();
        QCOMPARE(shown->dialog()->windowTitle(), QStringLiteral("“Harbour” Could Not Be Downloaded"));
        QCOMPARE(shown->messageText(), QStringLiteral("Not found"));
        QVERIFY(shown->pressButtonWithReturnCode(Alert::FirstButtonReturn));
    }

    void sheetWithoutWindowIsApplicationModal()
    {
        auto* alert = new Alert;
        int ended = 0;
        // Without a window there is nothing to attach the sheet to, so it blocks the whole
        // application, yet the call returns at once and the handler runs as for any sheet.
        alert->beginSheetModalForWindow(nullptr, [&ended](Alert* a, int) {
            ++ended;
            a->deleteLater();
        });
        QVERIFY(alert->isVisible());
        QCOMPARE(alert->dialog()->windowModality(), Qt::ApplicationModal);
        QCOMPARE(QApplication::activeModalWidget(), alert->dialog());
        QPointer<Alert> guard(alert);
        QVERIFY(alert->pressButtonWithReturnCode(1000));
        QCOMPARE(ended, 1);
        QTRY_VERIFY(!guard);
    }

    void suppressionButtonGoesWithTheAlert()
    {
        // Read by an end handler of an alert that never showed it.
        auto* alert = new Alert;
        // Asking for the box creates it even if it was never switched on, so an end handler can
        // read it without a null check and finds it clear.
        QPointer<QCheckBox> box(alert->suppressionButton());
        QVERIFY(!box->isChecked());
        delete alert;
        // The alert owns the box, so a pointer kept from it is invalid once the alert is gone.
        QVERIFY(!box);
    }

    void presentErrorShowsItsTexts()
    {
        const Error error(QStringLiteral("PLTestDomain"), 4,
                          {{ErrorKey::LocalizedDescription, QStringLiteral("The photo could not be saved.")},
                           {ErrorKey::LocalizedFailureReason, QStringLiteral("The disk is full.")},
                           {ErrorKey::LocalizedRecoverySuggestion, QStringLiteral("Free some space.")}});
        QString message, informative;
        captureNext(&message, &informative);
        // On the main thread and without a window this returns only after the alert has ended, so
        // the captured texts can be compared right after it.
        Alert::presentError(error);
        QCOMPARE(message, QStringLiteral("The photo could not be saved."));
        // The reason and the suggestion are joined by an empty line. The description is not
        // repeated here because it is already the message.
        QCOMPARE(informative, QStringLiteral("The disk is full.\n\nFree some space."));

        // Without texts of its own: the platform's description.
        const Error bare(QStringLiteral("PLTestDomain"), 9);
        captureNext(&message, &informative);
        Alert::presentError(bare);
        QCOMPARE(message, bare.localizedDescription());
        // An error with no reason and no suggestion leaves the informative text empty, without a
        // stray separator.
        QVERIFY(informative.isEmpty());
    }

    void presentErrorFromAWorkerThread()
    {
        const Error error(QStringLiteral("PLTestDomain"), 2,
                          {{ErrorKey::LocalizedDescription, QStringLiteral("The folder could not be made.")}});
        QString message;
        bool onMainThread = false;
        // The observer captures locals by reference and records the thread it runs on. It is set
        // before the worker starts, so it is in place whenever the alert appears.
        Alert::setPresentationObserver([&](Alert* shown) {
            Alert::setPresentationObserver({});
            message = shown->messageText();
            onMainThread = QThread::currentThread() == qApp->thread();
            shown->pressButtonWithReturnCode(1000);
        });
        // The error is copied into the worker, so the worker does not depend on the test's own
        // object.
        std::unique_ptr<QThread> worker(QThread::create([error] { Alert::presentError(error); }));
        worker->start();
        // The main thread is blocked here and cannot show anything, so the worker could not finish
        // if presentError waited for an answer. The alert comes up only when the next line runs
        // the event loop.
        QVERIFY(worker->wait());   // returned without waiting for the user
        QTRY_COMPARE(message, QStringLiteral("The folder could not be made."));
        QVERIFY(onMainThread);
    }

    void presentErrorOnWindowIsASheet()
    {
        QMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Alert::presentError(Error(QStringLiteral("PLTestDomain"), 1), &window);
        QCOMPARE(Alert::visibleAlerts().size(), 1);
        Alert* sheet = Alert::visibleAlerts().first();
        QCOMPARE(sheet->dialog()->parentWidget(), &window);
        QPointer<Alert> guard(sheet);
        sheet->pressButtonWithReturnCode(1000);
        // Nobody outside holds the alert that presentError makes, so it has to delete itself once
        // it has ended.
        QTRY_VERIFY(!guard);
    }

    void presentedSheetGoesWithItsWindow()
    {
        // On the heap so that it can be deleted while the sheet is still up.
        auto* window = new QMainWindow;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        Alert::presentError(Error(QStringLiteral("PLTestDomain"), 3), window);
        QCOMPARE(Alert::visibleAlerts().size(), 1);
        QPointer<Alert> sheet(Alert::visibleAlerts().first());
        delete window;
        // Checked without running events: the sheet is deleted together with the window. This
        // differs from an alert that a caller created, which outlives its window and stays the
        // caller's to delete.
        QVERIFY(!sheet);
        QVERIFY(Alert::visibleAlerts().isEmpty());
    }
};

// Creates the application object that widgets and modal dialogs need before the tests run.
QTEST_MAIN(TestAlert)
#include "tst_alert.moc"
