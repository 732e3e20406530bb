// Checks the feed it is given, accepts the offered update and quits as soon
// as the update waits for the quit: the update is then installed on the way out.
#include "components/UpdateChecker.h"

#include <QApplication>
#include <QDialog>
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
    if (argc < 5) {
        std::fprintf(stderr, "usage: desktop-update-helper <feed URL> <public key> <installation> <running version>\n");
        return 2;
    }
    QApplication app(argc, argv);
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
    updater->checkForUpdates();
    return app.exec();
}
