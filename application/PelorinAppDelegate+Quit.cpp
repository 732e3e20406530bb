// Quit: the downloads controller's question while downloads run, the last
// window closing as a quit, the photo cache deleted on the way out, and the
// search window's frame kept between runs.
#include "PelorinAppDelegate.h"

#include "downloads/PLDownloadController.h"
#include "downloads/PLFolderUtilities.h"

#include "appkit/Application.h"
#include "foundation/URLDownload.h"
#include "foundation/UserDefaults.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTimer>

using namespace platform;

int PelorinAppDelegate::applicationShouldTerminate()
{
    if (!downloadController_)
        return Application::TerminateNow;
    if (downloadController_->canTerminateImmediately())
        return Application::TerminateNow;
    // The question stands on the downloads window, which stays open when
    // the user stays (also when the quit came from its own closing).
    QWidget* downloadsWindow = downloadController_->window();
    if (downloadsWindow && !downloadsWindow->isVisible())
        downloadController_->showWindow(this);
    // The sheet answers the pending quit later.
    downloadController_->presentTerminationSheet();
    return Application::TerminateLater;
}

void PelorinAppDelegate::applicationWillTerminate()
{
    Q_EMIT willTerminate();
    saveWindowFrame();
    deletePhotoCache();
    UserDefaults::standardUserDefaults()->synchronize();
}

void PelorinAppDelegate::deletePhotoCache()
{
    const QString caches = PLFolderUtilities::userCachesFolder();
    if (caches.isEmpty())
        return;
    // No image still being written or moved into it while it goes.
    platform::URLDownload::waitForFileWork();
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
    if (frame.isEmpty() || !window_->restoreGeometry(frame)) {
        fitWindowOnScreen(window_);
        return;
    }
    // A frame on a screen that is gone comes back onto the primary screen.
    const QRect frameRect = window_->frameGeometry();
    bool onScreen = false;
    const auto screens = QGuiApplication::screens();
    for (const QScreen* screen : screens)
        onScreen = onScreen || screen->availableGeometry().intersects(frameRect);
    if (!onScreen && QGuiApplication::primaryScreen())
        window_->move(QGuiApplication::primaryScreen()->availableGeometry().topLeft());
    fitWindowOnScreen(window_);
}

void PelorinAppDelegate::fitWindowOnScreen(QWidget* window)
{
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // Before the window is mapped its frame is not known yet: leave room for
    // a title bar and a border.
    QMargins decorations(window->geometry().left() - window->frameGeometry().left(),
                         window->geometry().top() - window->frameGeometry().top(),
                         window->frameGeometry().right() - window->geometry().right(),
                         window->frameGeometry().bottom() - window->geometry().bottom());
    if (decorations.isNull()) {
        const int title = qMax(24, window->fontMetrics().height() + 10);
        decorations = QMargins(2, title, 2, 2);
    }
    const QRect room = available.marginsRemoved(decorations);
    const QSize size = window->size().boundedTo(room.size()).expandedTo(window->minimumSize());
    if (size != window->size())
        window->resize(size);
    const QRect frame = window->frameGeometry().isValid() && window->isVisible()
        ? window->frameGeometry()
        : QRect(window->pos(), size.grownBy(decorations));
    if (available.contains(frame))
        return;
    // Fully onto the screen, pushed in from the sides it stood over.
    QPoint topLeft = frame.topLeft();
    topLeft.setX(qBound(available.left(), topLeft.x(), qMax(available.left(), available.right() + 1 - frame.width())));
    topLeft.setY(qBound(available.top(), topLeft.y(), qMax(available.top(), available.bottom() + 1 - frame.height())));
    window->move(topLeft);
}

void PelorinAppDelegate::saveWindowFrame() const
{
    if (!window_ || !mainWindowShown_)
        return;
    UserDefaults::standardUserDefaults()->setString(QString::fromLatin1(window_->saveGeometry().toBase64()),
                                                    PLSearchWindowFrameKey);
}

void PelorinAppDelegate::quitWhenTheLastWindowCloses()
{
    if (watchingWindows_)
        return;
    watchingWindows_ = true;
    // The platform's own rule counts only some windows (the downloads window
    // keeps nothing open there); this one counts every window.
    QApplication::setQuitOnLastWindowClosed(false);
    qApp->installEventFilter(this);
}

bool PelorinAppDelegate::hasOpenWindows()
{
    const auto windows = QApplication::topLevelWidgets();
    for (const QWidget* widget : windows) {
        const Qt::WindowType type = widget->windowType();
        if (widget->isVisible() && (type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet))
            return true;
    }
    return false;
}

bool PelorinAppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // The search window put away keeps its frame. A window being destroyed
    // is a main window no more (and is not touched): it hides on its way out.
    if (type == QEvent::Hide || type == QEvent::Close) {
        auto* mainWindow = qobject_cast<QMainWindow*>(watched);
        if (mainWindow && mainWindow == window_)
            saveWindowFrame();
    }
    // A window went away: once the event has been handled, quit when it was
    // the last one. Before the search window first shows nothing counts
    // (the crash reporter's dialog, an error at start-up).
    if (watchingWindows_ && type == QEvent::Hide && mainWindowShown_ && !windowCheckQueued_ && watched->isWidgetType()
        && static_cast<QWidget*>(watched)->isWindow()) {
        windowCheckQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            windowCheckQueued_ = false;
            if (!hasOpenWindows() && !Application::isTerminationPending())
                Application::terminate(this);
        });
    }
    return QObject::eventFilter(watched, event);
}
