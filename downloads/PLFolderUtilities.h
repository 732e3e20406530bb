#pragma once
// The folders of the user's home that Pelorin works in, and making a folder
// (with its parents) when it is missing. No state: every call asks the
// platform again. Safe to call from any thread.
#include <QString>
#include <functional>

#include "foundation/Error.h"

// Called (synchronously, at most once) with the error of a folder that could
// not be made.
using PLFolderErrorHandler = std::function<void(const platform::Error& error)>;

class PLFolderUtilities {
public:
    PLFolderUtilities() = delete;

    // The photo cache: the user's cache folder with the bundle identifier
    // appended (~/.cache/<bundle id>). A null QString when the platform gives
    // no cache folder or the bundle has no usable identifier.
    static QString userCachesFolder();
    // The photo cache's own folder for the grid's images, inside the caches
    // folder (which may also be a download destination): "Photos"; null
    // without a caches folder.
    static QString photoCacheFolder();
    // The user's Downloads folder itself; null when the platform gives none.
    static QString userDownloadsFolder();
    // The application data folder with "Pelorin" appended
    // (~/.local/share/Pelorin); null when the platform gives none.
    static QString userApplicationSupportFolder();
    // The user's pictures folder with "Pelorin" appended; null when the
    // platform gives none.
    static QString userPicturesFolder();

    // True when a directory is at path afterwards. An existing directory
    // gives true (its writability is not tested); anything else in the way
    // gives false and is left alone; a missing one is made with all missing
    // parents, and when that fails errorBlock receives the reason before
    // false is returned. An empty path fails the same way.
    static bool createWritableDirectoryAtPathIfRequired(const QString& path, const PLFolderErrorHandler& errorBlock);
};
