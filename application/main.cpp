// The program's entry: makes the application object, installs the
// translations, then does what the platform's application main function
// does: makes the application delegate, loads the main interface resource
// "MainMenu" (the main window with the menu bar), and runs the event loop
// until the application quits.
#include "PelorinAppDelegate.h"

#include "MVMainWindow.h"
#include "appkit/Application.h"
#include "appkit/CurrentEvent.h"
#include "appkit/NibLoader.h"
#include "foundation/Bundle.h"

#include <QApplication>
#include <QDebug>
#include <QLibraryInfo>
#include <QLocale>
#include <QMainWindow>
#include <QTimer>
#include <QTranslator>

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

int applicationMain(QApplication& app)
{
    MVRegisterNibClasses();
    CurrentEvent::install();

    auto* delegate = new PelorinAppDelegate(&app);
    NibLoader::setApplicationDelegate(delegate);

    NibLoader nib(delegate);
    QWidget* root = nib.load(QStringLiteral("MainMenu"));
    auto* window = qobject_cast<QMainWindow*>(root);
    if (!window) {
        qCritical().noquote() << "Pelorin cannot load its main window:" << nib.errorString();
        delete root;
        return 1;
    }
    delegate->setWindow(window);

    // Quitting always goes through the delegate, also when the last window
    // is closed.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, delegate, [] { Application::terminate(); });

    QTimer::singleShot(0, delegate, &PelorinAppDelegate::applicationDidFinishLaunching);
    const int status = QApplication::exec();
    delete window;
    NibLoader::setApplicationDelegate(nullptr);
    return status;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication::setApplicationName(QStringLiteral("Pelorin"));
    QApplication::setApplicationDisplayName(QStringLiteral("Pelorin"));
    QApplication app(argc, argv);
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
