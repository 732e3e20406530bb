// Quit: the downloads controller's question while downloads run, the photo
// cache deleted on the way out, and the search window's frame kept between
// runs.
#include "PelorinAppDelegate.h"

#include "downloads/PLDownloadController.h"
#include "downloads/PLFolderUtilities.h"

#include "appkit/Application.h"
#include "foundation/UserDefaults.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>

using namespace platform;

int PelorinAppDelegate::applicationShouldTerminate()
{
    if (!downloadController_)
        return Application::TerminateNow;
    if (downloadController_->canTerminateImmediately())
        return Application::TerminateNow;
    // The sheet answers the pending quit later.
    downloadController_->presentTerminationSheet();
    return Application::TerminateLater;
}

void PelorinAppDelegate::applicationWillTerminate()
{
    saveWindowFrame();
    deletePhotoCache();
    UserDefaults::standardUserDefaults()->synchronize();
}

void PelorinAppDelegate::deletePhotoCache()
{
    const QString caches = PLFolderUtilities::userCachesFolder();
    if (caches.isEmpty())
        return;
    // A link in the cache's place goes, never what it points at; failures
    // are ignored.
    const QFileInfo info(caches);
    if (info.isSymLink() || info.isFile())
        QFile::remove(caches);
    else if (info.isDir())
        QDir(caches).removeRecursively();
}

void PelorinAppDelegate::restoreWindowFrame()
{
    if (!window_)
        return;
    const QByteArray frame = QByteArray::fromBase64(
        UserDefaults::standardUserDefaults()->stringForKey(PLSearchWindowFrameKey).toLatin1());
    if (frame.isEmpty() || !window_->restoreGeometry(frame))
        return;
    // A frame on a screen that is gone comes back onto the primary screen.
    const QRect frameRect = window_->frameGeometry();
    bool onScreen = false;
    const auto screens = QGuiApplication::screens();
    for (const QScreen* screen : screens)
        onScreen = onScreen || screen->availableGeometry().intersects(frameRect);
    if (!onScreen && QGuiApplication::primaryScreen())
        window_->move(QGuiApplication::primaryScreen()->availableGeometry().topLeft());
}

void PelorinAppDelegate::saveWindowFrame() const
{
    if (!window_ || !mainWindowShown_)
        return;
    UserDefaults::standardUserDefaults()->setString(QString::fromLatin1(window_->saveGeometry().toBase64()),
                                                    PLSearchWindowFrameKey);
}

bool PelorinAppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && (event->type() == QEvent::Hide || event->type() == QEvent::Close))
        saveWindowFrame();
    return QObject::eventFilter(watched, event);
}
