#include "preferences/PLFirstRunWindowController.h"

#include <QUrl>
#include <QWidget>
#include <QLoggingCategory>

#include "appkit/NibLoader.h"
#include "appkit/Workspace.h"
#include "foundation/Bundle.h"

namespace {
Q_LOGGING_CATEGORY(lcPreferences, "pelorin.preferences")
} // namespace

namespace {

void openConfiguredPage(const QString& key)
{
    const QUrl url(platform::Bundle::mainBundle().stringForInfoDictionaryKey(key));
    if (url.isValid() && !url.isRelative())
        platform::Workspace::openURL(url);
    else
        qCWarning(lcPreferences).noquote() << "no web address configured for" << key;
}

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
    if (!window_) {
        platform::NibLoader loader(this);
        window_ = loader.load(QStringLiteral("PLFirstRunWindow"));
        loadErrors_ = loader.errors();
        if (!window_)
            qCCritical(lcPreferences).noquote() << "cannot load PLFirstRunWindow:" << loader.errorString();
    }
    return window_;
}

void PLFirstRunWindowController::showWindow(QObject*)
{
    if (QWidget* w = window()) {
        w->show();
        w->raise();
        w->activateWindow();
    }
}

void PLFirstRunWindowController::closeFirstRunWindow(QObject*)
{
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
