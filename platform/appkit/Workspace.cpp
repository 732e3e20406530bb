#include "appkit/Workspace.h"

#include <QDesktopServices>

namespace platform::Workspace {

bool openURL(const QUrl& url)
{
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    return QDesktopServices::openUrl(url);
}

} // namespace platform::Workspace
