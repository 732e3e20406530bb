/*
 * Loads the first-run window when it is first needed, hides it instead of destroying it on
 * closing, and opens two web pages whose addresses are configured in the bundle. Showing goes
 * through window(), which also does the one-time set-up of links, height, event filter and close
 * shortcuts. The link colour is copied from the window's palette, so the event filter copies it
 * again whenever that palette changes.
 */
#include "preferences/PLFirstRunWindowController.h"

#include <QEvent>
#include <QLayout>
#include <QPushButton>
#include <QUrl>
#include <QWidget>
#include <QLoggingCategory>

#include "appkit/NibLoader.h"
#include "appkit/WindowShortcuts.h"
#include "appkit/Workspace.h"
#include "foundation/Bundle.h"

namespace {
Q_LOGGING_CATEGORY(lcPreferences, "pelorin.preferences")
} // namespace

namespace {

void openConfiguredPage(const QString& key)
{
    // An empty value is not a valid URL, and one without a scheme, such as "about.html", is
    // relative; both end in the warning.
    const QUrl url(platform::Bundle::mainBundle().stringForInfoDictionaryKey(key));
    if (url.isValid() && !url.isRelative())
        platform::Workspace::openURL(url);
    else
        qCWarning(lcPreferences).noquote() << "no web address configured for" << key;
}

// Looks like a link to a web page: flat, underlined, in the link colour, a hand.
void lookLikeALink(QPushButton* button)
{
    // findChild gives null when the window has no button of that name.
    if (!button)
        return;
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    QFont font = button->font();
    font.setUnderline(true);
    button->setFont(font);
    QPalette palette = button->palette();
    const QPalette window = button->window()->palette();
    // The disabled group is left out, so a disabled button keeps its usual text colour.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::ButtonText, window.color(group, QPalette::Link));
    button->setPalette(palette);
}

const char* const kLinkButtons[] = {"aboutFlickrButton", "aboutCreativeCommonsButton"};

} // namespace

PLFirstRunWindowController::PLFirstRunWindowController(QObject* parent)
    : QObject(parent)
{
}

PLFirstRunWindowController::~PLFirstRunWindowController()
{
    delete window_.data();
}

QWidget* PLFirstRunWindowController::window()
{
    // A failed load leaves window_ null, so the next call tries again, and loadErrors_ then holds
    // the messages of the latest attempt.
    if (!window_) {
        platform::NibLoader loader(this);
        window_ = loader.load(QStringLiteral("PLFirstRunWindow"));
        loadErrors_ = loader.errors();
        if (!window_) {
            qCCritical(lcPreferences).noquote() << "cannot load PLFirstRunWindow:" << loader.errorString();
            return nullptr;
        }
        updateLinks();
        // As tall as its texts need at its width, no taller.
        if (QLayout* layout = window_->layout(); layout && layout->hasHeightForWidth())
            window_->resize(window_->width(), qMax(window_->minimumHeight(), layout->totalHeightForWidth(window_->width())));
        // A new palette (a dark desktop theme) brings new link colours.
        window_->installEventFilter(this);
        // The lambda keeps a bare this; the destructor deletes the window along with the
        // controller.
        platform::installCloseShortcuts(window_, [this] { closeFirstRunWindow(); });
    }
    return window_;
}

void PLFirstRunWindowController::updateLinks()
{
    for (const char* name : kLinkButtons)
        lookLikeALink(window_->findChild<QPushButton*>(QLatin1String(name)));
}

bool PLFirstRunWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::PaletteChange && !updatingLinks_) {
        // The flag stops a palette change that reaches the window during the restyling from
        // starting another round.
        updatingLinks_ = true;
        updateLinks();
        updatingLinks_ = false;
    }
    return QObject::eventFilter(watched, event);
}

void PLFirstRunWindowController::showWindow(QObject*)
{
    if (QWidget* w = window()) {
        // The keyboard starts on the way out of the window.
        if (auto* start = w->findChild<QWidget*>(QStringLiteral("startButton")))
            start->setFocus(Qt::OtherFocusReason);
        w->show();
        // show() does nothing for a window already visible, so these two calls bring one that lies
        // behind others to the front.
        w->raise();
        w->activateWindow();
    }
}

void PLFirstRunWindowController::closeFirstRunWindow(QObject*)
{
    // Tests the member instead of calling window(), which would load the window only to hide it.
    if (window_)
        window_->hide();
}

void PLFirstRunWindowController::openAboutFlickr(QObject*)
{
    openConfiguredPage(QStringLiteral("PLFlickrWebURL"));
}

void PLFirstRunWindowController::openAboutCreativeCommons(QObject*)
{
    openConfiguredPage(QStringLiteral("PLCreativeCommonsURL"));
}
