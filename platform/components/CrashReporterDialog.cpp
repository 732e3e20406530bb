/*
 * Builds the window that puts a crash report before the user and turns the answer into a signal.
 * The constructor words its summary from the last report in the list, through describeSignal() and
 * localTime(), and creates the fields that done() reads when the dialog closes. With canSend there
 * is a Send button and the fields can be edited; without it they are disabled and the dialog can
 * just be closed. Accepting leads to sendRequested, any other result to declined; posting and
 * deleting are left to whoever receives these signals. Opening the details enlarges the window,
 * and resizeEvent() then moves it back onto the screen.
 */
#include "components/CrashReporterDialog.h"

#include "foundation/Bundle.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace platform {

QString CrashReporterDialog::describeSignal(const QString& signalName)
{
    // The table holds the untranslated phrases, which serve as keys for LocalizedString() at each
    // call. A name that is not listed, such as SIGTERM, becomes "the signal SIGTERM", and an empty
    // one "an error".
    static const QHash<QString, const char*> words = {
        {QStringLiteral("SIGSEGV"), "a memory access error"},
        {QStringLiteral("SIGBUS"), "a memory access error"},
        {QStringLiteral("SIGABRT"), "an internal error that made it stop itself"},
        {QStringLiteral("SIGILL"), "an invalid instruction"},
        {QStringLiteral("SIGFPE"), "an arithmetic error"},
        {QStringLiteral("SIGTRAP"), "a debugging trap"},
        {QStringLiteral("SIGSYS"), "an invalid system call"},
    };
    const auto it = words.constFind(signalName);
    if (it != words.constEnd())
        return LocalizedString(QString::fromLatin1(it.value()));
    if (signalName.isEmpty())
        return LocalizedString(QStringLiteral("an error"));
    return LocalizedString(QStringLiteral("the signal %1")).arg(signalName);
}

QString CrashReporterDialog::localTime(const QString& isoTime)
{
    // A time with a trailing Z is parsed as UTC and converted below: 12:00Z reads 14:00 where
    // local time is two hours ahead. Text that does not parse, an empty string included, gives the
    // fallback wording.
    const QDateTime time = QDateTime::fromString(isoTime, Qt::ISODate);
    if (!time.isValid())
        return LocalizedString(QStringLiteral("an unknown time"));
    return QLocale().toString(time.toLocalTime(), QLocale::LongFormat);
}

CrashReporterDialog::CrashReporterDialog(const QList<CrashReport>& reports, const QString& companyName,
                                         bool askUserDetails, bool canSend, QWidget* parent)
    : QDialog(parent)
{
    QString appName = Bundle::mainBundle().stringForInfoDictionaryKey(QStringLiteral("CFBundleName"));
    if (appName.isEmpty())
        appName = QCoreApplication::applicationName();
    setWindowTitle(LocalizedString(QStringLiteral("Problem Report for %1")).arg(appName));
    setObjectName(QStringLiteral("CrashReporterDialog"));

    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(LocalizedString(QStringLiteral("%1 quit unexpectedly.")).arg(appName));
    title->setObjectName(QStringLiteral("titleLabel"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);

    // The list must hold at least one report, since last() has no answer for an empty list. In the
    // oldest-first order of pendingReports() this is the most recent crash.
    const CrashReport& last = reports.last();
    // One arg() call fills all three places in a single pass. Chained calls would search the
    // inserted text again, so a "%3" inside a signal name read from the report would be replaced
    // by the time.
    QString what = LocalizedString(QStringLiteral("The last time it ran, %1 stopped because of %2, on %3."))
                       .arg(appName, describeSignal(last.signalName), localTime(last.crashTime));
    if (reports.size() > 1)
        what += u' ' + LocalizedString(QStringLiteral("There are %1 reports of such problems.")).arg(reports.size());
    if (canSend)
        what += u' ' + LocalizedString(QStringLiteral("Sending the report to %1 helps to fix the problem."))
                           .arg(companyName.isEmpty() ? LocalizedString(QStringLiteral("the developers")) : companyName);
    auto* info = new QLabel(what);
    info->setTextFormat(Qt::PlainText);   // parts of it come from the report file
    info->setWordWrap(true);
    info->setObjectName(QStringLiteral("summaryLabel"));
    layout->addWidget(info);

    auto* form = new QFormLayout;
    description_ = new QPlainTextEdit;
    description_->setObjectName(QStringLiteral("descriptionField"));
    description_->setPlaceholderText(LocalizedString(QStringLiteral("What were you doing when it happened? (optional)")));
    description_->setTabChangesFocus(true);
    description_->setMinimumHeight(description_->fontMetrics().lineSpacing() * 4);
    description_->setMaximumHeight(description_->fontMetrics().lineSpacing() * 6);
    auto* descriptionLabel = new QLabel(LocalizedString(QStringLiteral("D&escription:")));
    descriptionLabel->setBuddy(description_);
    form->addRow(descriptionLabel, description_);
    // When no details are asked for, contact_ stays null, so later uses have to test it.
    if (askUserDetails) {
        contact_ = new QLineEdit;
        contact_->setObjectName(QStringLiteral("contactField"));
        contact_->setPlaceholderText(LocalizedString(QStringLiteral("Email address (optional)")));
        auto* contactLabel = new QLabel(LocalizedString(QStringLiteral("C&ontact:")));
        contactLabel->setBuddy(contact_);
        form->addRow(contactLabel, contact_);
    }
    layout->addLayout(form);
    if (!canSend) {
        description_->setEnabled(false);
        if (contact_)
            contact_->setEnabled(false);
    }

    keep_ = new QCheckBox(LocalizedString(QStringLiteral("&Keep a copy of the report on this computer")));
    keep_->setObjectName(QStringLiteral("keepCheckBox"));
    // With nowhere to send to, the box starts ticked: closing the dialog or pressing Escape then
    // emits declined(true) unless the user unticks it.
    keep_->setChecked(!canSend);
    layout->addWidget(keep_);

    // The report itself, for those who want to read it.
    auto* details = new QPlainTextEdit(last.text);
    details->setObjectName(QStringLiteral("reportText"));
    details->setReadOnly(true);
    details->setLineWrapMode(QPlainTextEdit::NoWrap);
    details->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    details->setTabChangesFocus(true);
    details->setMinimumHeight(details->fontMetrics().lineSpacing() * 10);
    // A hidden widget takes no room in the layout, so the dialog opens small with the text already
    // loaded.
    details->setVisible(false);

    auto* buttons = new QDialogButtonBox;
    // A button with the help role triggers neither accepted nor rejected, so toggling the details
    // leaves the dialog open.
    auto* detailsButton = buttons->addButton(LocalizedString(QStringLiteral("&Details")), QDialogButtonBox::HelpRole);
    detailsButton->setObjectName(QStringLiteral("detailsButton"));
    detailsButton->setCheckable(true);
    // Push buttons in a dialog are auto-default unless told otherwise, and Return could then press
    // this one. Send is the one button made the default.
    detailsButton->setAutoDefault(false);
    auto* dontSend = buttons->addButton(canSend ? LocalizedString(QStringLiteral("Do&n't Send"))
                                                : LocalizedString(QStringLiteral("&Close")),
                                        QDialogButtonBox::RejectRole);
    dontSend->setObjectName(QStringLiteral("dontSendButton"));
    dontSend->setAutoDefault(false);
    if (canSend) {
        auto* send = buttons->addButton(LocalizedString(QStringLiteral("&Send")), QDialogButtonBox::AcceptRole);
        send->setObjectName(QStringLiteral("sendButton"));
        send->setDefault(true);
    }
    // Both routes end in done(), as do Escape and the window's close button through reject(), so
    // the answer is handled in one place.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The stretch factor gives spare height to the report text when it is shown.
    layout->addWidget(details, 1);
    layout->addWidget(buttons);

    // The layout is activated before the size hints are read, so that they already count the text
    // just shown or hidden. The width is kept and the height follows the hint, so the window also
    // shrinks again when the details are closed.
    connect(detailsButton, &QAbstractButton::toggled, this, [this, details](bool shown) {
        details->setVisible(shown);
        this->layout()->activate();
        resize(width(), qMax(minimumSizeHint().height(), sizeHint().height()));
    });

    // The description is what the user may want to give: the keyboard starts there.
    (canSend ? static_cast<QWidget*>(description_) : dontSend)->setFocus(Qt::OtherFocusReason);
    setMinimumWidth(fontMetrics().averageCharWidth() * 80);
}

// Emits the user's answer at most once. The flag is set before the base call because
// QDialog::done() emits signals of its own, and a slot connected to them could call done() again;
// that inner call then closes without answering. By the time the answer is emitted the dialog is
// already hidden.
void CrashReporterDialog::done(int result)
{
    const bool first = !answered_;
    answered_ = true;
    QDialog::done(result);
    if (!first)
        return;
    if (result == QDialog::Accepted)
        Q_EMIT sendRequested(description_->toPlainText(), contact_ ? contact_->text() : QString());
    else
        Q_EMIT declined(keep_->isChecked());
}

void CrashReporterDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    QScreen* screen = this->screen();
    // Before the window is shown its frame has no settled position, so there is nothing to correct
    // yet.
    if (!isVisible() || !screen)
        return;
    const QRect available = screen->availableGeometry();
    QRect frame = frameGeometry();
    // The bottom edge is corrected first and the top edge last, so a window taller than the screen
    // keeps its title bar in reach. With an available area from 0 to 1039, a frame 900 high at top
    // 300 ends at 1199 and is moved up to top 140.
    if (frame.bottom() > available.bottom())
        frame.moveBottom(available.bottom());
    if (frame.top() < available.top())
        frame.moveTop(available.top());
    // move() takes the position of the frame, decoration included, which is why the frame
    // rectangle is used throughout. Moving does not change the size, so it does not lead back
    // here.
    if (frame.topLeft() != frameGeometry().topLeft())
        move(frame.topLeft());
}

} // namespace platform
