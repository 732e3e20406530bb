#pragma once
// What can be done with a finished download: send the image to Keynote,
// make it the desktop picture of a screen, ask which of the first two
// displays gets the picture, and announce the download on the desktop.
// Class-level operations only; nothing is kept between calls.
#include <QString>
#include <QUrl>
#include <memory>

#include "appkit/Alert.h"
#include "appkit/Screen.h"
#include "foundation/FileReference.h"
#include "quellmark/QMPhoto.h"

// The type name of the notification posted for each finished download.
inline const QString PLPhotoDownloadedDesktopNotification = QStringLiteral("PLPhotoDownloadedDesktopNotification");

class PLDownloadActions {
public:
    PLDownloadActions() = delete;

    // Main thread. When Keynote is installed, starts a worker thread of its
    // own that runs runKeynoteWorkflow and returns at once; otherwise shows
    // the "Cannot find Keynote" alert and waits for the user.
    static void sendFileToKeynote(const std::shared_ptr<platform::FileReference>& file);

    // Worker thread: asks Keynote's version (script "KeynoteAS0") and puts the
    // file into Keynote with "KeynoteAS1", or with "KeynoteAS2" through a
    // hidden copy in the pictures folder. Alerts and errors are handed to the
    // main thread without waiting. Waits for the scripts to end.
    static void runKeynoteWorkflow(const std::shared_ptr<platform::FileReference>& file);

    // Main thread. A failure is only logged.
    static void setDesktopPicture(const QUrl& image, const platform::Screen& forScreen);

    // Main thread. The alert asking which of the first two screens gets the
    // desktop picture, built and not shown; the caller owns it. Return codes:
    // 1 (first screen), 0 (second screen), -1 (Cancel).
    static platform::Alert* alertForMultipleScreenSelection();
    // The same alert for two display names.
    static platform::Alert* alertForScreensNamed(const QString& firstName, const QString& secondName);

    // Main thread. Posts "Photo Downloaded" with the photo's title and the
    // thumbnail file's bytes as the icon (none when it cannot be read).
    static void postDesktopNotificationForPhoto(const QMPhotoPtr& photo, const QUrl& thumbnail);

    // The script that serves a Keynote version: "KeynoteAS1", "KeynoteAS2",
    // or a null QString for a refused version.
    static QString keynoteScriptForVersion(const QString& version);
    // path with each backslash and double quote preceded by a backslash, so
    // that it stands as one AppleScript string.
    static QString escapedAppleScriptString(const QString& path);
};
