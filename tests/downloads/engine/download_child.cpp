// A program that makes one user download and is killed while it runs: the
// engine test starts it against its own loopback server and kills it with
// SIGKILL mid-transfer; or (with --die-in-rewrite) it kills itself the
// moment the metadata step begins writing the rewritten copy, before that
// copy can take its name; or (with --die-when-complete) the moment the
// download has completed, before its file is on the disk (the background
// syncing is held back), as a power cut would leave it.
//   download_child <url> <folder> <title> [--die-in-rewrite|--die-when-complete]
#include <QApplication>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

#include "downloads/PLDownloadJournal.h"
#include "downloads/PLDownloadRecord.h"
#include "downloads/PLDownloadSynchronizer.h"
#include "downloads/PLDownloadToDiskOperation.h"
#include "foundation/Operation.h"

namespace {

// Watches the folder and dies at the first write into the rewritten copy
// (".<name>-<GUID>.jpg", not the ".pelorin-<GUID>.part" that receives the
// data): by then the copy is in the journal.
void dieInRewrite(const QString& folder)
{
    const int fd = ::inotify_init1(IN_CLOEXEC);
    if (fd < 0 || ::inotify_add_watch(fd, QFile::encodeName(folder).constData(), IN_MODIFY) < 0) {
        std::perror("inotify");
        std::_Exit(3);
    }
    std::thread([fd] {
        alignas(struct inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
                const QString name = event->len ? QFile::decodeName(event->name) : QString();
                if (name.startsWith(QLatin1Char('.')) && !name.startsWith(QLatin1String(".pelorin-"))
                    && PLDownloadJournal::isTemporaryName(name))
                    ::kill(::getpid(), SIGKILL);
                at += ssize_t(sizeof(struct inotify_event) + event->len);
            }
        }
    }).detach();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 4)
        return 2;
    const QUrl url(arguments[1]);
    const QString folder = arguments[2];
    if (arguments.contains(QStringLiteral("--die-in-rewrite")))
        dieInRewrite(folder);
    const bool dieWhenComplete = arguments.contains(QStringLiteral("--die-when-complete"));
    if (dieWhenComplete)
        PLDownloadSynchronizer::sharedSynchronizer().setHeld(true);

    QMPhotoFields fields;
    fields.nsid = QStringLiteral("4242");
    fields.title = arguments[3];
    fields.owner = QMPhotoOwner(QStringLiteral("10000001@N00"), QStringLiteral("Owner"));
    fields.license = 4;
    fields.canDownload = true;
    fields.photoSizeLinks = QMPhotoSizeLinks::fromLinks({QMPhotoLink(0, url, 3000, 2000, QStringLiteral("l"))});
    auto record = PLDownloadRecord::create();
    record->setPhoto(QMPhoto::create(fields));
    record->setSize(5);
    platform::OperationQueue queue;
    auto operation = PLDownloadToDiskOperation::create(
        record, folder,
        [dieWhenComplete](const PLDownloadRecordPtr&) {
            if (dieWhenComplete)
                ::kill(::getpid(), SIGKILL);
            QCoreApplication::exit(0);
        },
        [](const PLDownloadRecordPtr&, const platform::Error&) { QCoreApplication::exit(1); });
    operation->setShouldUsePhotoTitleAsFileName(true);
    operation->setShouldRespectCanDownloadFlag(true);
    operation->setShouldWriteMetadataToFile(true);
    queue.addOperation(operation);
    return app.exec();
}
