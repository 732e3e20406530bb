#include "StartupWarmUp.h"

#include "appkit/DeferredIcon.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPointer>
#include <QProxyStyle>

namespace StartupWarmUp {

Worker::Worker(const std::function<void()>& job)
{
    if (job)
        thread_ = std::thread(job);
}

Worker::~Worker()
{
    if (thread_.joinable())
        thread_.join();
}

std::function<void()> fonts()
{
    return [] {
        // The font database and fontconfig's configuration are shared by all
        // threads (the database under a lock of its own): the families and
        // the interface font's match and fallbacks found here are found once
        // for the whole program.
        QFontMetricsF(QGuiApplication::font()).height();
    };
}

namespace {

// The application's own style, with the icons of the toolbar's and the menu
// bar's extension buttons (shown only when they overflow) made when first
// drawn.
class DeferredIconStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const override
    {
        if (icon != SP_ToolBarHorizontalExtensionButton && icon != SP_ToolBarVerticalExtensionButton)
            return QProxyStyle::standardIcon(icon, option, widget);
        const QPointer<QStyle> base(baseStyle());
        return platform::deferredIcon([base, icon] { return base ? base->standardIcon(icon) : QIcon(); });
    }
};

} // namespace

QStyle* deferredIconStyle(const QString& name)
{
    return new DeferredIconStyle(name);
}

} // namespace StartupWarmUp
