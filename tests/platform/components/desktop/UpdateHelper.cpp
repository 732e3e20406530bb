// Checks the feed it is given, accepts the offered update and quits as soon
// as the update waits for the quit: the update is then installed on the way out.
// The bundle folder names the build configuration to use. Given a file's
// path as well, it quits as soon as that file appears instead
// (while the update is still being staged), after creating "<file>.quitting".
#include "components/UpdateChecker.h"
#include "foundation/Bundle.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

namespace {
struct Delegate : platform::UpdateCheckerDelegate {
    void updaterWillInstallUpdateOnQuit(platform::UpdateChecker*, const platform::AppcastItem&, std::function<void()>) override
    {
        QCoreApplication::quit();
    }
};
} // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: desktop-update-helper <feed URL> <public key> <installation> <running version> "
                             "<bundle folder> [<file>]\n");
        return 2;
    }
    QApplication app(argc, argv);
    platform::Bundle::setMainBundleResourcePath(QString::fromLocal8Bit(argv[5]));
    Delegate delegate;
    auto* updater = platform::UpdateChecker::sharedUpdater();
    updater->setDelegate(&delegate);
    updater->setFeedURL(QUrl(QString::fromLocal8Bit(argv[1])));
    updater->setPublicKey(QString::fromLocal8Bit(argv[2]));
    updater->setInstallationPath(QString::fromLocal8Bit(argv[3]));
    updater->setCurrentVersion(QString::fromLocal8Bit(argv[4]));
    QObject::connect(updater, &platform::UpdateChecker::offeringUpdate, [](QDialog* dialog) {
        QTimer::singleShot(0, dialog, [dialog] { dialog->findChild<QPushButton*>("installButton")->click(); });
    });
    QObject::connect(updater, &platform::UpdateChecker::updateFailed, [] { QCoreApplication::exit(3); });
    QObject::connect(updater, &platform::UpdateChecker::noUpdateFound, [] { QCoreApplication::exit(4); });
    QTimer poll;
    if (argc > 6) {
        const QString started = QString::fromLocal8Bit(argv[6]);
        QObject::connect(&poll, &QTimer::timeout, [started] {
            if (!QFile::exists(started))
                return;
            QFile quitting(started + QStringLiteral(".quitting"));
            quitting.open(QIODevice::WriteOnly);
            QCoreApplication::quit();
        });
        poll.start(5);
    }
    updater->checkForUpdates();
    return app.exec();
}
