#pragma once
// The crash reporter. Started at launch, it installs handlers for the fatal
// signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) that write a crash
// report (signal, backtrace, program version, time, the process's memory
// map) into the reports folder from inside the handler, using only
// async-signal-safe calls, and then let the signal take its default action.
//
// At the next start the pending reports are symbolised (addr2line, where
// installed), offered to the user in a dialog (what happened, an optional
// description and, when user details are asked for, a contact address) and,
// on "Send", posted by HTTP to the build configuration's "PLCrashReportURL"
// when it names one. What the dialog shows is exactly what is sent: the
// report with the program's own files and nothing more of the user's
// (CrashReportRedaction). Then, on the main thread, the delegate's main-window
// callback follows, once per launch; with no pending report it follows at
// once. One running copy of the program at a time deals with the reports;
// a copy started meanwhile goes on at once.
//
// The signal handler lives in CrashSignalHandler, the symboliser in
// CrashSymboliser; this class prepares the one and drives the other.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QPointer>
#include <QUrl>

class QDialog;
class QNetworkAccessManager;

namespace platform {

class CrashReporter;

class CrashReporterDelegate {
public:
    virtual ~CrashReporterDelegate() = default;
    // The main window may be shown now. Called once per launch, on the main
    // thread.
    virtual void showMainApplicationWindow(CrashReporter* crashReporter) = 0;
};

// One report file and what it says.
struct CrashReport {
    QString path;
    QString signalName;       // "SIGSEGV", ...
    QString version;          // program version of the run that crashed
    QString crashTime;        // ISO 8601, UTC
    QString text;             // the report as shown and sent (redactedCrashReport)
};

class CrashReporter : public QObject {
    Q_OBJECT
public:
    static CrashReporter* sharedCrashReporter();

    // Application identifier and company name go into every report.
    // The delegate is not owned.
    void configureWithIdentifier(const QString& identifier, const QString& companyName,
                                 CrashReporterDelegate* delegate);
    QString identifier() const { return identifier_; }
    QString companyName() const { return companyName_; }
    CrashReporterDelegate* delegate() const { return delegate_; }

    // Whether the dialog asks for the user's contact address.
    void setAskUserDetails(bool ask) { askUserDetails_ = ask; }
    bool askUserDetails() const { return askUserDetails_; }

    // Installs the signal handlers, then offers the reports of earlier runs.
    // Call on the main thread with a running (or soon running) event loop.
    void start();
    bool isStarted() const { return started_; }

    // The folder that holds the reports: the application's data folder
    // (<GenericDataLocation>/Pelorin/CrashReports) unless set before start().
    QString reportsFolder() const;
    void setReportsFolder(const QString& folder);
    // Where reports are posted: the build configuration's "PLCrashReportURL"
    // unless set before start(); an empty URL keeps reports local.
    QUrl submissionURL() const;
    void setSubmissionURL(const QUrl& url);

    // Reports of earlier runs not yet sent or declined, oldest first.
    QList<CrashReport> pendingReports() const;
    static CrashReport readReport(const QString& path);

    // The user's decision in the dialog: "Send" posts the reports (a report
    // stays pending when posting fails); "Don't Send" deletes them unless
    // the user keeps a copy, which is then no longer offered.
    void sendReports(const QString& description, const QString& contact);
    void declineReports(bool keepCopies);

Q_SIGNALS:
    // The offer is on screen (tests answer it through the dialog's buttons,
    // whose object names are "sendButton" and "dontSendButton").
    void offeringReports(QDialog* dialog);
    // A report was posted (ok) or could not be (not ok).
    void reportSubmitted(const QString& path, bool ok);
    void mainWindowAllowed();

private:
    CrashReporter();
    void offer(const QList<CrashReport>& reports);
    void finishOffer();
    void allowMainWindow();
    void submit(const CrashReport& report, const QString& description, const QString& contact);

    QString identifier_;
    QString companyName_;
    CrashReporterDelegate* delegate_ = nullptr;
    bool askUserDetails_ = false;
    bool started_ = false;
    bool mainWindowAllowed_ = false;
    QString reportsFolder_;
    QUrl submissionURL_;
    bool submissionURLSet_ = false;
    QList<CrashReport> offered_;
    QPointer<QDialog> dialog_;
    QNetworkAccessManager* network_ = nullptr;
};

} // namespace platform
