#include "components/CrashReporterDialog.h"

#include "foundation/Bundle.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace platform {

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
    title->setTextFormat(Qt::PlainText);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);

    const CrashReport& last = reports.last();
    QString what = LocalizedString(QStringLiteral("The last time it ran, %1 stopped with %2 at %3."))
                       .arg(appName, last.signalName.isEmpty() ? LocalizedString(QStringLiteral("an error")) : last.signalName,
                            last.crashTime.isEmpty() ? LocalizedString(QStringLiteral("an unknown time")) : last.crashTime);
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

    auto* details = new QPlainTextEdit(last.text);
    details->setObjectName(QStringLiteral("reportText"));
    details->setReadOnly(true);
    details->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(details, 1);

    auto* form = new QFormLayout;
    description_ = new QPlainTextEdit;
    description_->setObjectName(QStringLiteral("descriptionField"));
    description_->setPlaceholderText(LocalizedString(QStringLiteral("What were you doing when it happened? (optional)")));
    description_->setMaximumHeight(100);
    form->addRow(LocalizedString(QStringLiteral("Description:")), description_);
    if (askUserDetails) {
        contact_ = new QLineEdit;
        contact_->setObjectName(QStringLiteral("contactField"));
        contact_->setPlaceholderText(LocalizedString(QStringLiteral("Email address (optional)")));
        form->addRow(LocalizedString(QStringLiteral("Contact:")), contact_);
    }
    layout->addLayout(form);
    if (!canSend) {
        description_->setEnabled(false);
        if (contact_)
            contact_->setEnabled(false);
    }

    keep_ = new QCheckBox(LocalizedString(QStringLiteral("Keep a copy of the report on this computer")));
    keep_->setObjectName(QStringLiteral("keepCheckBox"));
    keep_->setChecked(!canSend);
    layout->addWidget(keep_);

    auto* buttons = new QDialogButtonBox;
    auto* dontSend = buttons->addButton(canSend ? LocalizedString(QStringLiteral("Don't Send"))
                                                : LocalizedString(QStringLiteral("Close")),
                                        QDialogButtonBox::RejectRole);
    dontSend->setObjectName(QStringLiteral("dontSendButton"));
    if (canSend) {
        auto* send = buttons->addButton(LocalizedString(QStringLiteral("Send")), QDialogButtonBox::AcceptRole);
        send->setObjectName(QStringLiteral("sendButton"));
        send->setDefault(true);
    }
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(560, 440);
}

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

} // namespace platform
