#include "components/CrashReporter.h"

#include "components/CrashReporterDialog.h"
#include "foundation/Bundle.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSysInfo>
#include <QStandardPaths>
#include <QThread>
#include <QLoggingCategory>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>

namespace {
Q_LOGGING_CATEGORY(lcCrash, "pelorin.platform.crash")
} // namespace

namespace platform {

// ---------------------------------------------------------------------------
// The signal handler and what it may touch. Everything it reads is prepared
// in start(); inside the handler only open/write/read/close/rename,
// clock_gettime, nanosleep, backtrace_symbols_fd, sigaction and raise are
// used, besides backtrace itself, whose unwinder is loaded beforehand.
namespace {

constexpr int kFatalSignals[] = { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT };
constexpr size_t kPathCapacity = 4096;
constexpr size_t kHeaderCapacity = 4096;

char gReportPath[kPathCapacity];
char gPartialPath[kPathCapacity];
char gHeader[kHeaderCapacity];
size_t gHeaderLength = 0;
std::atomic<int> gHandling { 0 };      // lock-free, so safe in a handler
std::atomic<int> gReportWritten { 0 };
static_assert(std::atomic<int>::is_always_lock_free);

const char* signalNameFor(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

void writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += n;
        length -= size_t(n);
    }
}

void writeText(int fd, const char* text)
{
    writeAll(fd, text, strlen(text));
}

void writeNumber(int fd, unsigned long long value, unsigned base)
{
    char digits[32];
    int i = int(sizeof digits);
    do {
        const unsigned d = unsigned(value % base);
        digits[--i] = char(d < 10 ? '0' + d : 'a' + d - 10);
        value /= base;
    } while (value && i > 0);
    writeAll(fd, digits + i, sizeof digits - size_t(i));
}

void copyFileInto(int fd, const char* path)
{
    const int in = ::open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        writeAll(fd, buffer, size_t(n));
    }
    ::close(in);
}

void crashHandler(int sig, siginfo_t* info, void*)
{
    if (gHandling.exchange(1) == 0) {
        const int fd = ::open(gPartialPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            writeText(fd, "Signal: ");
            writeText(fd, signalNameFor(sig));
            writeText(fd, " (");
            writeNumber(fd, unsigned(sig), 10);
            writeText(fd, ")\nAddress: 0x");
            writeNumber(fd, reinterpret_cast<unsigned long long>(info ? info->si_addr : nullptr), 16);
            timespec now {};
            clock_gettime(CLOCK_REALTIME, &now);
            writeText(fd, "\nCrash-Time: ");
            writeNumber(fd, static_cast<unsigned long long>(now.tv_sec), 10);
            writeText(fd, "\n");
            writeAll(fd, gHeader, gHeaderLength);
            writeText(fd, "Backtrace:\n");
            void* frames[128];
            const int count = backtrace(frames, 128);
            backtrace_symbols_fd(frames, count, fd);
            writeText(fd, "Memory map:\n");
            copyFileInto(fd, "/proc/self/maps");
            ::close(fd);
            ::rename(gPartialPath, gReportPath);
        }
        gReportWritten = 1;
    } else {
        // Another thread crashed first: let it finish its report (for a
        // few seconds at most) before this signal ends the process.
        const timespec pause { 0, 10 * 1000 * 1000 };
        for (int i = 0; i < 500 && !gReportWritten; ++i)
            nanosleep(&pause, nullptr);
    }
    // Let the signal take its default action: it is blocked while this
    // handler runs and is delivered again as soon as the handler returns.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}

bool copyToBuffer(char* buffer, size_t capacity, const QByteArray& text)
{
    if (size_t(text.size()) + 1 > capacity)
        return false;
    memcpy(buffer, text.constData(), size_t(text.size()));
    buffer[text.size()] = '\0';
    return true;
}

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
    sa.sa_sigaction = crashHandler;
    // No SA_RESETHAND: a second thread that faults while the first writes
    // must wait for the report in the handler, not end the process with
    // the report half written. A fault inside the handler itself still
    // ends the process, the signal being blocked there.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kFatalSignals)
        sigaddset(&sa.sa_mask, sig);
    bool ok = true;
    for (int sig : kFatalSignals)
        ok = sigaction(sig, &sa, nullptr) == 0 && ok;
    return ok;
}

// ---------------------------------------------------------------------------
// Reading and symbolising reports.

const QString kReportSuffix = QStringLiteral(".crash");
const QString kKeptSuffix = QStringLiteral(".kept");
const QString kSymbolisedMarker = QStringLiteral("Symbolised backtrace:\n");

struct Mapping {
    quint64 start = 0, end = 0, offset = 0;
    QString path;
};

QList<Mapping> parseMaps(const QString& text)
{
    static const QRegularExpression line(QStringLiteral(
        "^([0-9a-f]+)-([0-9a-f]+)\\s+\\S+\\s+([0-9a-f]+)\\s+\\S+\\s+\\d+\\s+(/.*)$"));
    QList<Mapping> maps;
    for (const QString& l : text.split(u'\n')) {
        const auto m = line.match(l);
        if (!m.hasMatch())
            continue;
        maps.append({ m.captured(1).toULongLong(nullptr, 16), m.captured(2).toULongLong(nullptr, 16),
                      m.captured(3).toULongLong(nullptr, 16), m.captured(4).trimmed() });
    }
    return maps;
}

// Whether the ELF file at path is a fixed-address executable (ET_EXEC),
// whose addresses need no relocation.
bool isFixedAddressExecutable(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(18);
    return head.size() == 18 && head.startsWith("\x7f" "ELF") && quint8(head[16]) == 2 && head[17] == 0;
}

QString symbolise(const QString& backtrace, const QString& maps)
{
    const QString addr2line = QStandardPaths::findExecutable(QStringLiteral("addr2line"));
    if (addr2line.isEmpty())
        return QString();
    static const QRegularExpression addressPattern(QStringLiteral("\\[0x([0-9a-f]+)\\]\\s*$"));
    const QList<Mapping> mappings = parseMaps(maps);

    struct Frame { QString module; quint64 address = 0; QString line; QString symbol; };
    QList<Frame> frames;
    std::map<QString, QList<int>> byModule;
    for (const QString& line : backtrace.split(u'\n', Qt::SkipEmptyParts)) {
        Frame frame;
        frame.line = line;
        const auto m = addressPattern.match(line);
        if (m.hasMatch()) {
            // A return address points after the call: step back into it.
            const quint64 absolute = m.captured(1).toULongLong(nullptr, 16);
            const quint64 lookup = frames.isEmpty() ? absolute : absolute - 1;
            for (const Mapping& map : mappings) {
                if (lookup >= map.start && lookup < map.end) {
                    frame.module = map.path;
                    frame.address = isFixedAddressExecutable(map.path) ? lookup : lookup - map.start + map.offset;
                    break;
                }
            }
        }
        if (!frame.module.isEmpty())
            byModule[frame.module].append(int(frames.size()));
        frames.append(frame);
    }
    for (const auto& [module, indexes] : byModule) {
        QStringList arguments { QStringLiteral("-C"), QStringLiteral("-f"), QStringLiteral("-e"), module };
        for (int i : indexes)
            arguments << QStringLiteral("0x") + QString::number(frames[i].address, 16);
        QProcess process;
        process.start(addr2line, arguments);
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            continue;
        }
        const QStringList out = QString::fromLocal8Bit(process.readAllStandardOutput()).split(u'\n');
        for (int k = 0; k < indexes.size() && 2 * k + 1 < out.size(); ++k) {
            const QString function = out[2 * k];
            const QString place = out[2 * k + 1];
            if (function != QLatin1String("??") || !place.startsWith(QLatin1String("??")))
                frames[indexes[k]].symbol = function + QStringLiteral(" at ") + place;
        }
    }
    QString result;
    for (int i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        result += QStringLiteral("#%1 ").arg(i, 2) + (f.symbol.isEmpty() ? f.line : f.symbol + QStringLiteral(" (")
                    + QFileInfo(f.module).fileName() + QStringLiteral("+0x") + QString::number(f.address, 16) + u')')
                  + u'\n';
    }
    return result;
}

QString section(const QString& text, const QString& title, const QStringList& nextTitles)
{
    const qsizetype start = text.indexOf(title);
    if (start < 0)
        return QString();
    const qsizetype from = start + title.size();
    qsizetype end = text.size();
    for (const QString& next : nextTitles) {
        const qsizetype at = text.indexOf(next, from);
        if (at >= 0 && at < end)
            end = at;
    }
    return text.mid(from, end - from);
}

void symboliseReportFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    if (text.contains(kSymbolisedMarker))
        return;
    const QString backtrace = section(text, QStringLiteral("Backtrace:\n"), { QStringLiteral("Memory map:\n") });
    const QString maps = section(text, QStringLiteral("Memory map:\n"), { kSymbolisedMarker });
    const QString symbols = symbolise(backtrace, maps);
    if (symbols.isEmpty())
        return;
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return;
    out.write((text + kSymbolisedMarker + symbols).toUtf8());
    out.commit();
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
    report.text = QString::fromUtf8(file.readAll());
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
    if (copyToBuffer(gReportPath, kPathCapacity, reportPath) && copyToBuffer(gPartialPath, kPathCapacity, partialPath)
        && copyToBuffer(gHeader, kHeaderCapacity, header)) {
        gHeaderLength = size_t(header.size());
        if (!installHandlers())
            qCWarning(lcCrash, "could not install the signal handlers");
    } else {
        qCWarning(lcCrash, "the reports folder's path is too long; crashes will not be reported");
    }

    // One running copy of the program deals with the reports: another one
    // started meanwhile would offer and send them a second time (and could
    // take a report being written for one still half written).
    static QLockFile offerLock(folder + QStringLiteral("/.offer.lock"));
    offerLock.setStaleLockTime(0);   // stale only once its holder is gone
    bool locked = offerLock.tryLock(0);
    qint64 holder = 0;
    QString host, application;
    if (!locked && offerLock.getLockInfo(&holder, &host, &application) && holder == QCoreApplication::applicationPid()
        && (host.isEmpty() || host == QSysInfo::machineHostName())) {
        // Left by an earlier run that had this process's number (as in a
        // sandbox's own process namespace): this run has not taken it.
        locked = offerLock.removeStaleLockFile() && offerLock.tryLock(0);
    }
    if (!locked) {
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
        symboliseReportFile(report.path);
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
