// The crash reporter: prepares and installs the signal handler
// (CrashSignalHandler), and at the next start symbolises the reports
// (CrashSymboliser), offers them, posts or declines them, and then lets the
// main window come up.
#include "components/CrashReporter.h"

#include "components/CrashReportRedaction.h"
#include "components/CrashReporterDialog.h"
#include "components/CrashSignalHandler.h"
#include "components/CrashSymboliser.h"
#include "foundation/Bundle.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace {
Q_LOGGING_CATEGORY(lcCrash, "pelorin.platform.crash")
} // namespace

namespace platform {

namespace {

const QString kReportSuffix = QStringLiteral(".crash");
const QString kKeptSuffix = QStringLiteral(".kept");

// The reports folder's lock: a file that its holder keeps open under an
// flock(2) lock, which the system lets go of when the holder ends in
// whatever way, so a lock is never stale. Its text is what QLockFile writes
// (process, program, host), and QLockFile takes the same flock lock, so
// that a copy locking the file with QLockFile sees it held, and the other
// way round. Unlike QLockFile's, the file is not synced to the disk as it is
// taken: a lock is about running processes, which no power cut leaves
// behind, and the sync can take several milliseconds of the start.
class FolderLock {
public:
    ~FolderLock()
    {
        if (fd_ < 0)
            return;
        ::unlink(path_.constData());   // while still held: no one else holds it
        ::close(fd_);
    }

    bool tryLock(const QString& path)
    {
        if (fd_ >= 0)
            return true;
        path_ = QFile::encodeName(path);
        // A file the last holder removed after it was opened here is locked
        // in vain: the lock holds only while the name still leads to it.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const int fd = ::open(path_.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0)
                return false;
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                return false;
            }
            struct stat opened {}, named {};
            if (::fstat(fd, &opened) == 0 && ::stat(path_.constData(), &named) == 0 && opened.st_ino == named.st_ino
                && opened.st_dev == named.st_dev) {
                const QByteArray text = QByteArray::number(QCoreApplication::applicationPid()) + '\n'
                    + QCoreApplication::applicationName().toUtf8() + '\n' + QSysInfo::machineHostName().toUtf8()
                    + '\n';
                if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.constData(), size_t(text.size()), 0) == text.size()) {
                    fd_ = fd;
                    return true;
                }
            }
            ::close(fd);
        }
        return false;
    }

private:
    QByteArray path_;
    int fd_ = -1;
};

bool installHandlers()
{
    // The handler runs on a stack of its own, so that a stack overflow
    // can still be reported.
    static char* alternateStack = nullptr;
    const size_t stackSize = std::max<size_t>(SIGSTKSZ, 64 * 1024);
    if (!alternateStack) {
        alternateStack = static_cast<char*>(std::malloc(stackSize));
        if (!alternateStack)
            return false;
        stack_t ss {};
        ss.ss_sp = alternateStack;
        ss.ss_size = stackSize;
        sigaltstack(&ss, nullptr);
    }
    // backtrace() loads its unwinder on first use, which allocates: do that now.
    void* warm[4];
    backtrace(warm, 4);

    struct sigaction sa {};
    sa.sa_sigaction = CrashSignalHandler::handle;
    // No SA_RESETHAND: a second thread that faults while the first writes
    // must wait for the report in the handler, not end the process with
    // the report half written. A fault inside the handler itself still
    // ends the process, the signal being blocked there.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : CrashSignalHandler::FatalSignals)
        sigaddset(&sa.sa_mask, sig);
    bool ok = true;
    for (int sig : CrashSignalHandler::FatalSignals)
        ok = sigaction(sig, &sa, nullptr) == 0 && ok;
    return ok;
}

QString headerLine(const QString& text, const QString& key)
{
    const QString prefix = key + QStringLiteral(": ");
    for (const QString& line : text.split(u'\n')) {
        if (line.startsWith(QLatin1String("Backtrace:")))
            break;
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return QString();
}

QString oneLine(QString text)
{
    text.replace(u'\n', u' ').replace(u'\r', u' ');
    return text;
}

} // namespace

// ---------------------------------------------------------------------------

CrashReporter* CrashReporter::sharedCrashReporter()
{
    static CrashReporter* instance = new CrashReporter;
    return instance;
}

CrashReporter::CrashReporter() = default;

void CrashReporter::configureWithIdentifier(const QString& identifier, const QString& companyName,
                                            CrashReporterDelegate* delegate)
{
    identifier_ = identifier;
    companyName_ = companyName;
    delegate_ = delegate;
}

QString CrashReporter::reportsFolder() const
{
    if (!reportsFolder_.isEmpty())
        return reportsFolder_;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Pelorin/CrashReports");
}

void CrashReporter::setReportsFolder(const QString& folder)
{
    reportsFolder_ = folder;
}

QUrl CrashReporter::submissionURL() const
{
    if (submissionURLSet_)
        return submissionURL_;
    return QUrl(Bundle::mainBundle().stringForInfoDictionaryKey(QStringLiteral("PLCrashReportURL")));
}

void CrashReporter::setSubmissionURL(const QUrl& url)
{
    submissionURL_ = url;
    submissionURLSet_ = true;
}

CrashReport CrashReporter::readReport(const QString& path)
{
    CrashReport report;
    report.path = path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return report;
    // Shown and sent without the paths of the user's own files.
    report.text = redactedCrashReport(QString::fromUtf8(file.readAll()));
    report.signalName = headerLine(report.text, QStringLiteral("Signal")).section(u' ', 0, 0);
    report.version = headerLine(report.text, QStringLiteral("Version"));
    const qint64 seconds = headerLine(report.text, QStringLiteral("Crash-Time")).toLongLong();
    if (seconds > 0)
        report.crashTime = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate);
    return report;
}

QList<CrashReport> CrashReporter::pendingReports() const
{
    QDir dir(reportsFolder());
    QList<CrashReport> reports;
    const QFileInfoList files = dir.entryInfoList({ QStringLiteral("*") + kReportSuffix }, QDir::Files, QDir::Time | QDir::Reversed);
    for (const QFileInfo& info : files)
        reports.append(readReport(info.absoluteFilePath()));
    return reports;
}

void CrashReporter::start()
{
    if (started_)
        return;
    started_ = true;

    const QString folder = reportsFolder();
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // Everything the handler writes is prepared now.
    const QDateTime started = QDateTime::currentDateTimeUtc();
    const QString base = folder + u'/' + started.toString(QStringLiteral("yyyyMMdd-HHmmss")) + u'-'
        + QString::number(QCoreApplication::applicationPid());
    const QByteArray header = (QStringLiteral("Identifier: ") + oneLine(identifier_)
        + QStringLiteral("\nCompany: ") + oneLine(companyName_)
        + QStringLiteral("\nProgram: ") + oneLine(QCoreApplication::applicationFilePath())
        + QStringLiteral("\nVersion: ") + oneLine(Bundle::mainBundle().shortVersionString())
        + QStringLiteral("\nProcess: ") + QString::number(QCoreApplication::applicationPid())
        + QStringLiteral("\nStarted: ") + started.toString(Qt::ISODate)
        + QStringLiteral("\nSystem: ") + oneLine(QSysInfo::prettyProductName() + u' ' + QSysInfo::kernelVersion()
                                                + u' ' + QSysInfo::currentCpuArchitecture())
        + u'\n').toUtf8();
    const QByteArray reportPath = QFile::encodeName(base + kReportSuffix);
    const QByteArray partialPath = QFile::encodeName(base + kReportSuffix + QStringLiteral(".partial"));
    if (CrashSignalHandler::prepare(reportPath.constData(), partialPath.constData(), header.constData(),
                                    size_t(header.size()))) {
        if (!installHandlers())
            qCWarning(lcCrash, "could not install the signal handlers");
    } else {
        qCWarning(lcCrash, "the reports folder's path is too long; crashes will not be reported");
    }

    // One running copy of the program deals with the reports: another one
    // started meanwhile would offer and send them a second time (and could
    // take a report being written for one still half written).
    static FolderLock offerLock;
    if (!offerLock.tryLock(folder + QStringLiteral("/.offer.lock"))) {
        allowMainWindow();
        return;
    }

    // Reports that a crash left half written are of no use.
    for (const QFileInfo& info : QDir(folder).entryInfoList({ QStringLiteral("*.partial") }, QDir::Files))
        QFile::remove(info.absoluteFilePath());

    QList<CrashReport> reports = pendingReports();
    if (reports.isEmpty()) {
        allowMainWindow();
        return;
    }
    for (CrashReport& report : reports) {
        CrashSymboliser::symboliseReportFile(report.path);
        report = readReport(report.path);
    }
    offer(reports);
}

void CrashReporter::offer(const QList<CrashReport>& reports)
{
    offered_ = reports;
    auto* dialog = new CrashReporterDialog(reports, companyName_, askUserDetails_, !submissionURL().isEmpty());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAttribute(Qt::WA_QuitOnClose, false);   // it comes before the main window; answering it ends nothing
    dialog_ = dialog;
    connect(dialog, &CrashReporterDialog::sendRequested, this, [this](const QString& description, const QString& contact) {
        sendReports(description, contact);
    });
    connect(dialog, &CrashReporterDialog::declined, this, [this](bool keep) { declineReports(keep); });
    dialog->open();
    Q_EMIT offeringReports(dialog);
}

void CrashReporter::sendReports(const QString& description, const QString& contact)
{
    const QList<CrashReport> reports = offered_.isEmpty() ? pendingReports() : offered_;
    offered_.clear();
    const QUrl url = submissionURL();
    if (url.isValid() && !url.isEmpty()) {
        for (const CrashReport& report : reports)
            submit(report, description, contact);
    }
    finishOffer();
}

void CrashReporter::declineReports(bool keepCopies)
{
    const QList<CrashReport> reports = offered_.isEmpty() ? pendingReports() : offered_;
    offered_.clear();
    for (const CrashReport& report : reports) {
        if (keepCopies)
            QFile::rename(report.path, report.path + kKeptSuffix);
        else
            QFile::remove(report.path);
    }
    finishOffer();
}

void CrashReporter::submit(const CrashReport& report, const QString& description, const QString& contact)
{
    if (!network_)
        network_ = new QNetworkAccessManager(this);
    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    auto addField = [multipart](const QString& name, const QString& value) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"%1\"").arg(name));
        part.setBody(value.toUtf8());
        multipart->append(part);
    };
    addField(QStringLiteral("identifier"), identifier_);
    addField(QStringLiteral("company"), companyName_);
    addField(QStringLiteral("version"), report.version);
    addField(QStringLiteral("signal"), report.signalName);
    addField(QStringLiteral("time"), report.crashTime);
    addField(QStringLiteral("description"), description);
    if (askUserDetails_)
        addField(QStringLiteral("contact"), contact);
    QHttpPart log;
    log.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain; charset=utf-8"));
    log.setHeader(QNetworkRequest::ContentDispositionHeader,
                  QStringLiteral("form-data; name=\"report\"; filename=\"%1\"").arg(QFileInfo(report.path).fileName()));
    log.setBody(report.text.toUtf8());
    multipart->append(log);

    QNetworkRequest request(submissionURL());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network_->post(request, multipart);
    multipart->setParent(reply);
    const QString path = report.path;
    connect(reply, &QNetworkReply::finished, this, [this, reply, path] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool ok = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
        if (ok)
            QFile::remove(path);
        else
            qCWarning(lcCrash, "the crash report could not be sent (HTTP %d); it stays for the next start", status);
        Q_EMIT reportSubmitted(path, ok);
    });
}

void CrashReporter::finishOffer()
{
    // An answer given through the reporter closes the dialog; its closing
    // is no second answer (which would decline the reports just sent).
    if (dialog_) {
        dialog_->disconnect(this);
        if (dialog_->isVisible())
            dialog_->close();
    }
    allowMainWindow();
}

void CrashReporter::allowMainWindow()
{
    if (mainWindowAllowed_)
        return;
    mainWindowAllowed_ = true;
    auto call = [this] {
        Q_EMIT mainWindowAllowed();
        if (delegate_)
            delegate_->showMainApplicationWindow(this);
    };
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread())
        QMetaObject::invokeMethod(app, call, Qt::QueuedConnection);
    else
        call();
}

} // namespace platform
