// The program's entry: makes the application object, installs the
// translations, hands over to the running copy when there is one, then does
// what the platform's application main function does: makes the application
// delegate, loads the main interface resource "MainMenu" (the search window
// with the menu bar, and its controllers), and runs the event loop until the
// application quits.
#include "MainInterface.h"
#include "PelorinAppDelegate.h"
#include "SingleInstance.h"
#include "search/PLSearchController.h"

#include "appkit/Application.h"
#include "appkit/CurrentEvent.h"
#include "appkit/NibLoader.h"
#include "foundation/Bundle.h"
#include "framework/MVMainWindow.h"

#include <QApplication>
#include <QDebug>
#include <QSocketNotifier>
#include <QStyle>
#include <QLibraryInfo>
#include <QLocale>
#include <QMainWindow>
#include <QTimer>
#include <QTranslator>
#include <QLoggingCategory>

#include "StartupWarmUp.h"

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
Q_LOGGING_CATEGORY(lcApp, "pelorin.app")
} // namespace

using namespace platform;

namespace {

// Qt's own texts (standard buttons, dialogs) and the application's string
// table in the user's language, where translations are installed.
void installTranslators(QApplication& app)
{
    auto* qtTranslator = new QTranslator(&app);
    if (qtTranslator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(qtTranslator);
    auto* appTranslator = new QTranslator(&app);
    if (appTranslator->load(QLocale(), QStringLiteral("pelorin"), QStringLiteral("_"),
                            Bundle::mainBundle().resourcePath()))
        QApplication::installTranslator(appTranslator);
}

int signalPipe[2] = {-1, -1};

void handleTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM (the session ending, a service manager) and SIGINT (Ctrl+C in a
// terminal) quit through the delegate like the Quit command, on the main
// thread.
void installTerminationSignals(QObject* context)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        qCWarning(lcApp, "Cannot watch for termination signals");
        return;
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [] {
        char byte;
        [[maybe_unused]] const ssize_t read = ::read(signalPipe[0], &byte, 1);
        Application::terminate();
    });
    struct sigaction action = {};
    action.sa_handler = handleTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

int applicationMain(QApplication& app)
{
    // One copy per session: a second start shows the running copy's search
    // window and ends here, before any window loads.
    auto* instance = new SingleInstance(Bundle::mainBundle().bundleIdentifier(), &app);
    switch (instance->claim()) {
    case SingleInstance::Claim::Secondary:
        return 0;
    case SingleInstance::Claim::Failed:
        qCCritical(lcApp, "Another copy of Pelorin owns the session's name for it but does not answer");
        return 1;
    case SingleInstance::Claim::Primary:
    case SingleInstance::Claim::NoBus:
    case SingleInstance::Claim::Released:
        break;
    }

    CurrentEvent::install();
    auto* delegate = new PelorinAppDelegate(&app);
    NibLoader::setApplicationDelegate(delegate);

    const MainInterface mainInterface = MainInterface::load(delegate);
    if (!mainInterface.window) {
        qCCritical(lcApp).noquote() << "Pelorin cannot load its main window:" << mainInterface.errors.join(u'\n');
        NibLoader::setApplicationDelegate(nullptr);
        return 1;
    }
    QObject::connect(instance, &SingleInstance::activateRequested, delegate, &PelorinAppDelegate::reopenFromOutside);
    // A copy started from now on runs instead of handing over to this one.
    QObject::connect(delegate, &PelorinAppDelegate::willTerminate, instance, &SingleInstance::release);
    // Services: other programs hand in a term to search for with the "search"
    // action; the search window then comes to the front with its results.
    instance->addAction(QStringLiteral("search"), [delegate](const QVariantList& parameters, const QVariantMap&) {
        auto* provider = qobject_cast<PLSearchController*>(delegate->servicesProvider());
        if (!provider)   // start-up has not come so far: the window shows soon
            provider = delegate->searchController();
        const QString error = provider ? provider->searchFromServiceAction(parameters)
                                       : LocalizedString(QStringLiteral("Error: couldn't search."));
        if (error.isEmpty())
            delegate->reopenFromOutside();
        return error;
    });
    // Window restoration: the last run's term is searched again.
    mainInterface.searchController->restoreWindowState();

    // Quitting always goes through the delegate, also when the last window
    // is closed.
    delegate->quitWhenTheLastWindowCloses();
    installTerminationSignals(delegate);

    QTimer::singleShot(0, delegate, &PelorinAppDelegate::applicationDidFinishLaunching);
    const int status = QApplication::exec();
    delete mainInterface.window;
    delete delegate;
    NibLoader::setApplicationDelegate(nullptr);
    return status;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication::setApplicationName(QStringLiteral("Pelorin"));
    QApplication::setApplicationDisplayName(QStringLiteral("Pelorin"));
    QApplication app(argc, argv);
    const StartupWarmUp::Worker fonts(StartupWarmUp::fonts());
    QApplication::setStyle(StartupWarmUp::deferredIconStyle(QApplication::style()->name()));
    const QString identifier = Bundle::mainBundle().bundleIdentifier();
    // The organization domain is the bundle identifier without its last
    // component, written the usual way round ("com.example.pelorin" ->
    // "example.com").
    QStringList parts = identifier.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (parts.size() > 1)
        parts.removeLast();
    std::reverse(parts.begin(), parts.end());
    QApplication::setOrganizationDomain(parts.join(QLatin1Char('.')));
    QApplication::setApplicationVersion(Bundle::mainBundle().shortVersionString());
    QGuiApplication::setDesktopFileName(identifier.isEmpty() ? QStringLiteral("pelorin") : identifier);
    installTranslators(app);
    return applicationMain(app);
}
