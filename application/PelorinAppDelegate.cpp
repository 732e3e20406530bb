#include "PelorinAppDelegate.h"

#include "preferences/PLPluralisingValueTransformer.h"

#include "appkit/NibLoader.h"
#include "foundation/Bundle.h"
#include "foundation/UserDefaults.h"

#include <QApplication>
#include <QAction>
#include <QDebug>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QMessageBox>
#include <QUrl>

namespace {
Q_LOGGING_CATEGORY(lcApp, "pelorin.app")
} // namespace

using namespace platform;

namespace {

// Whether the configured photo service ("PLFlickrAPIHost", a host that may
// carry a scheme and port) is on this machine: the bundled sample photo
// service, which the window's title then names.
bool usesSamplePhotoService()
{
    const QString host = Bundle::mainBundle().stringForInfoDictionaryKey(QStringLiteral("PLFlickrAPIHost"));
    const QUrl url = QUrl(host.contains(QLatin1String("://")) ? host : QStringLiteral("http://") + host);
    const QString name = url.host();
    return name == QLatin1String("localhost") || QHostAddress(name).isLoopback();
}

} // namespace

PelorinAppDelegate::PelorinAppDelegate(QObject* parent) : QObject(parent)
{
    prepareClass();
}

PelorinAppDelegate::~PelorinAppDelegate() = default;

void PelorinAppDelegate::prepareClass()
{
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    // The count texts that the interface resources' bindings name.
    PLPluralisingValueTransformer::registerNamedTransformers();
    const QString defaults = Bundle::mainBundle().pathForResource(QStringLiteral("PelorinDefaults"), QStringLiteral("plist"));
    if (!UserDefaults::standardUserDefaults()->registerDefaultsFromPropertyList(defaults))
        qCWarning(lcApp).noquote() << "Cannot register the settings' default values from" << defaults;
}

void PelorinAppDelegate::setWindow(QMainWindow* window)
{
    window_ = window;
    // "sample photo service — Pelorin": the display name closes the title.
    if (window_ && usesSamplePhotoService())
        window_->setWindowTitle(LocalizedString(QStringLiteral("sample photo service")) + QStringLiteral(" \u2014 ")
                                + QGuiApplication::applicationDisplayName());
}

void PelorinAppDelegate::applicationDidFinishLaunching()
{
    if (window_) {
        window_->show();
        window_->raise();
        window_->activateWindow();
    }
}

int PelorinAppDelegate::applicationShouldTerminate()
{
    return Application::TerminateNow;
}

void PelorinAppDelegate::applicationWillTerminate()
{
}

bool PelorinAppDelegate::validateMenuItem(QAction* item)
{
    const QString action = NibLoader::actionName(item);
    if (action == QLatin1String("performClose") || action == QLatin1String("performMiniaturize")
        || action == QLatin1String("toggleFullScreen"))
        return QApplication::activeWindow() != nullptr;
    return true;
}

void PelorinAppDelegate::terminate(QObject* sender)
{
    Application::terminate(sender);
}

void PelorinAppDelegate::orderFrontStandardAboutPanel(QObject*)
{
    const Bundle& bundle = Bundle::mainBundle();
    const QString name = LocalizedString(QStringLiteral("Pelorin"));
    const QString text = QStringLiteral("%1 %2").arg(name, bundle.shortVersionString());
    QMessageBox about(QMessageBox::NoIcon, LocalizedString(QStringLiteral("About Pelorin")), text,
                      QMessageBox::Ok, window_);
    about.setTextFormat(Qt::PlainText);
    about.setInformativeText(bundle.stringForInfoDictionaryKey(QStringLiteral("PLCompanyName")));
    about.exec();
}

void PelorinAppDelegate::performClose(QObject*)
{
    if (QWidget* window = QApplication::activeWindow())
        window->close();
}

void PelorinAppDelegate::performMiniaturize(QObject*)
{
    if (QWidget* window = QApplication::activeWindow())
        window->showMinimized();
}

void PelorinAppDelegate::toggleFullScreen(QObject*)
{
    if (QWidget* window = QApplication::activeWindow())
        window->setWindowState(window->windowState() ^ Qt::WindowFullScreen);
}
