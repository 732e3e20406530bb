#pragma once
// Alerts over QMessageBox: a message, an informative text, buttons with the
// classic return codes, an optional suppression check box, shown modally
// (runModal) or as a sheet: a window-modal dialog on a window that returns at
// once and later calls an end handler.
//
// Return codes: buttons added with addButtonWithTitle answer 1000, 1001, ...
// in the order added; the first is the default button (Return), a button
// titled "Cancel" answers Escape. Without buttons, one "OK" button (1000) is
// shown. The classic alertWithMessageText answers 1 (default), 0 (alternate)
// and -1 (other).
//
// As the desktop shows them: the message in bold above the informative
// text; the icon of the style (an error for Critical, a question for an
// alert that offers a choice, else a warning or an information); a window
// title naming what the alert is about (its title, else its message); no
// minimise or maximise button; buttons in the desktop's order (that of
// QDialogButtonBox) and each with a mnemonic that no other button shares.
//
// A window shows one sheet at a time: a sheet begun while another shows on
// the same window waits, and shows when those before it have ended.
//
// The alert must outlive its sheet; an end handler may delete it
// (deleteLater). A sheet whose window is destroyed while it shows or waits
// goes with the window and its end handler does not run.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

#include <QAbstractButton>
#include <QCheckBox>
#include <QMessageBox>

namespace platform {

class Error;

class Alert : public QObject {
    Q_OBJECT
public:
    enum Style { Warning = 0, Informational = 1, Critical = 2 };
    enum ReturnCode {
        FirstButtonReturn = 1000,
        SecondButtonReturn = 1001,
        ThirdButtonReturn = 1002,
        DefaultReturn = 1,
        AlternateReturn = 0,
        OtherReturn = -1,
    };
    using EndHandler = std::function<void(Alert* alert, int returnCode)>;

    explicit Alert(QObject* parent = nullptr);
    ~Alert() override;

    // The classic form: a null title leaves that button out; the default
    // button's title defaults to "OK". informativeText is used as it stands.
    static Alert* alertWithMessageText(const QString& message, const QString& defaultButton,
                                       const QString& alternateButton, const QString& otherButton,
                                       const QString& informativeText, QObject* parent = nullptr);
    // The standard alert for an error: its description as the message, its
    // failure reason and recovery suggestion as the informative text, in the
    // critical style.
    static Alert* alertWithError(const Error& error, QObject* parent = nullptr);

    QString messageText() const { return messageText_; }
    void setMessageText(const QString& text) { messageText_ = text; }
    QString informativeText() const { return informativeText_; }
    void setInformativeText(const QString& text) { informativeText_ = text; }
    Style alertStyle() const { return style_; }
    void setAlertStyle(Style style) { style_ = style; }
    // The dialog's window title; the message text when empty.
    QString title() const { return title_; }
    void setTitle(const QString& title) { title_ = title; }

    // Adds a button; its return code is 1000 + the number of buttons before it.
    QAbstractButton* addButtonWithTitle(const QString& title);
    QList<QAbstractButton*> buttons() const;
    // The titles as given (without the mnemonics the dialog adds).
    QStringList buttonTitles() const;

    // The titles with a mnemonic each ("&Quit"): a title's own is kept,
    // others take the first free letter of a word, else any free letter; a
    // literal '&' is doubled. Letters are compared without case.
    static QStringList withMnemonics(const QStringList& titles, const QString& takenLetters = QString());
    // A text without its mnemonic marker ("&Quit" -> "Quit", "&&" -> "&").
    static QString withoutMnemonic(const QString& text);

    bool showsSuppressionButton() const { return showsSuppressionButton_; }
    void setShowsSuppressionButton(bool shows) { showsSuppressionButton_ = shows; }
    // The suppression check box ("Do not show this message again"); its
    // state stays readable after the alert has ended.
    QCheckBox* suppressionButton();

    // Shows the alert application-modal and answers the return code.
    int runModal();
    // Shows the alert as a sheet (window-modal) on window and returns at once;
    // endHandler (may be empty) runs with the return code when it ends.
    // Without a window it is shown application-modal, still returning at once.
    void beginSheetModalForWindow(QWidget* window, EndHandler endHandler);

    // The error's texts in an alert: a sheet on window (returning at once),
    // or application-modal waiting for the user when window is null. Called
    // from another thread, it shows the alert on the main thread and returns
    // at once. title names what failed (the alert's title).
    static void presentError(const Error& error, QWidget* window = nullptr, const QString& title = QString());

    // Shown now (between show and end).
    bool isVisible() const;
    // Begun as a sheet and waiting for the sheet before it to end.
    bool isWaiting() const;
    // The dialog while the alert is shown, else null.
    QMessageBox* dialog() const { return box_; }
    // The last return code (0 before the first end).
    int returnCode() const { return returnCode_; }

    // Ends a shown alert as if the button with that return code was pressed.
    // False when the alert is not shown or has no such button.
    bool pressButtonWithReturnCode(int returnCode);

    // Alerts being shown now, oldest first.
    static QList<Alert*> visibleAlerts();
    // Called on the main thread right after any alert is shown (for tests
    // and tools that answer alerts without a person); empty to remove.
    static void setPresentationObserver(std::function<void(Alert*)> observer);

Q_SIGNALS:
    void didEnd(int returnCode);

private:
    QString messageText_;
    QString informativeText_;
    QString title_;
    Style style_ = Warning;
    QList<QPointer<QAbstractButton>> buttons_;
    QStringList titles_;
    QList<int> codes_;
    bool showsSuppressionButton_ = false;
    QPointer<QCheckBox> suppressionButton_;
    QPointer<QMessageBox> box_;
    int returnCode_ = 0;
    EndHandler endHandler_;
    // The window this alert is a sheet on (shown or waiting).
    QPointer<QWidget> sheetWindow_;

    QAbstractButton* addButton(const QString& title, int code);
    void prepareToShow();
    void showSheet();
    static void showNextSheet(QWidget* window);
    int codeForClicked() const;
    void finish();
};

} // namespace platform
