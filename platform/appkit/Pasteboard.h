#pragma once
// The general pasteboard over the system clipboard. Strings are written as
// text/plain; URLs as text/uri-list and, as text, one address a line.
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantList>

namespace platform {

namespace PasteboardType {
inline const QString String = QStringLiteral("text/plain");
inline const QString URL = QStringLiteral("text/uri-list");
inline const QString HTML = QStringLiteral("text/html");
} // namespace PasteboardType

class Pasteboard {
public:
    static Pasteboard* generalPasteboard();

    // Empties the pasteboard; answers the new change count.
    int clearContents();
    // Writes QString and QUrl objects (together, as one item). False when
    // nothing could be written: no clipboard, an empty list, an object of
    // another kind, or the clipboard did not take the data.
    bool writeObjects(const QVariantList& objects);
    // The pasteboard's data of a type as text (text/plain, text/uri-list or
    // any other MIME type read as UTF-8); null when it holds none.
    QString stringForType(const QString& type = PasteboardType::String) const;
    QList<QUrl> urls() const;
    int changeCount() const { return changeCount_; }

private:
    Pasteboard() = default;
    int changeCount_ = 0;
};

} // namespace platform
