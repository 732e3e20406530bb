#include "appkit/Workspace.h"

#include <QDesktopServices>

namespace platform::Workspace {

bool openURL(const QUrl& url)
{
    // Addresses also come from the photo service's answers: only web and mail
    // addresses are handed on, never a file or a program that the desktop's
    // opener would start.
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    if (!(web && !url.host().isEmpty()) && scheme != QLatin1String("mailto"))
        return false;
    return QDesktopServices::openUrl(url);
}

} // namespace platform::Workspace
