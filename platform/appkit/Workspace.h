#pragma once
// The desktop's workspace: web pages and files handed to the user's programs.
// No command line is ever built from a file name or address: where a program
// is started, they are passed as separate arguments.
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include "appkit/Screen.h"
#include "foundation/Error.h"

namespace platform::Workspace {

// Hands a web (http, https) or mail address to the user's preferred program
// for it (QDesktopServices). Answers false for any other address (a file, a
// program, an unknown scheme) and when it could not be handed over (nothing
// is reported).
bool openURL(const QUrl& url);

// Reveals the file in the file manager (org.freedesktop.FileManager1
// ShowItems on the session bus), else opens its folder.
bool selectFile(const QString& path);

// Sets image (a file URL) as the desktop picture of screen, through the
// running desktop's own interface (GNOME, KDE Plasma, XFCE). Answers false
// with error set where the desktop cannot be told.
bool setDesktopImageURL(const QUrl& image, const Screen& screen, const QVariantMap& options, Error* error);

// The path of the installed application whose desktop entry (XDG data
// folders' applications/<identifier>.desktop, or an entry whose
// X-Bundle-Identifier or StartupWMClass names it) answers to identifier; a
// null QString when none is installed.
QString absolutePathForAppBundleWithIdentifier(const QString& identifier);

} // namespace platform::Workspace
