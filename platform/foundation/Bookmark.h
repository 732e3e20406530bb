#pragma once
// Bookmark data that resolves back to a folder (the Linux form of a
// security-scoped bookmark). Start/stop access are balanced no-ops here,
// where nothing is sandboxed, but they are counted so that misuse shows.
#include <QByteArray>
#include <QString>
#include "foundation/Error.h"

namespace platform::Bookmark {

// Empty data and error set when path is not an existing folder.
QByteArray create(const QString& folderPath, Error* error = nullptr);
// The folder's path, or a null QString and error set when the data is not a
// bookmark or the folder is gone. isStale (when given) tells whether what
// stands at the recorded path is no longer the folder recorded: another
// folder, or a symbolic link (at the path or above it) to any folder. A stale
// bookmark must not be followed as if it were the folder chosen.
QString resolve(const QByteArray& data, bool* isStale = nullptr, Error* error = nullptr);
bool startAccessingSecurityScopedResource(const QString& path);
void stopAccessingSecurityScopedResource(const QString& path);
int accessCount(const QString& path);

} // namespace platform::Bookmark
