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
// bookmark or the folder is gone. isStale (when given) tells whether the
// folder was found by a path other than the one recorded.
QString resolve(const QByteArray& data, bool* isStale = nullptr, Error* error = nullptr);
bool startAccessingSecurityScopedResource(const QString& path);
void stopAccessingSecurityScopedResource(const QString& path);
int accessCount(const QString& path);

} // namespace platform::Bookmark
