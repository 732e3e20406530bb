#include "StartupWarmUp.h"

#include "appkit/DeferredIcon.h"

#include <QFontDatabase>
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
        // fontconfig's configuration and the font database are shared by
        // all threads (the database under a lock of its own), and are read
        // once for the whole program. Font engines are not: Qt keeps them
        // per thread, so the interface font loaded here would only be loaded
        // again by the main thread, which meanwhile waits on the database's
        // lock.
        QFontDatabase::families();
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
