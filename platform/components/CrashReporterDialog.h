#pragma once
// The dialog that offers the crash reports of earlier runs: what happened
// (the signal in words, the time in local time), an optional description,
// where the keyboard starts, and contact address, the choice to send them or
// not (and to keep a copy), and the report itself in a fixed-width font
// behind a "Details" toggle.
#include <QDialog>
#include "components/CrashReporter.h"

class QPlainTextEdit;
class QLineEdit;
class QCheckBox;

namespace platform {

class CrashReporterDialog : public QDialog {
    Q_OBJECT
public:
    // canSend: whether a submission address is configured; without one the
    // dialog only offers to keep or discard the reports.
    CrashReporterDialog(const QList<CrashReport>& reports, const QString& companyName, bool askUserDetails,
                        bool canSend, QWidget* parent = nullptr);

    // What a signal's name ("SIGSEGV") means, in words ("a memory access error").
    static QString describeSignal(const QString& signalName);
    // An ISO 8601 time as the user's locale writes it, in local time.
    static QString localTime(const QString& isoTime);

Q_SIGNALS:
    void sendRequested(const QString& description, const QString& contact);
    void declined(bool keepCopies);

protected:
    void done(int result) override;
    // Grown while shown (its details, text laid out anew), it stays wholly
    // on its screen.
    void resizeEvent(QResizeEvent* event) override;

private:
    QPlainTextEdit* description_ = nullptr;
    QLineEdit* contact_ = nullptr;
    QCheckBox* keep_ = nullptr;
    bool answered_ = false;
};

} // namespace platform
