#pragma once
// The item interface of the image browser: what the grid asks of each item
// its data source hands it. Items are shared between threads (the grid reads
// representations from its decoding threads), so every getter must be safe to
// call from any thread.
#include <QString>
#include <QUrl>

namespace platform {

// Representation types the grid understands.
namespace ImageBrowserRepresentationType {
inline const QString URL = QStringLiteral("IKImageBrowserNSURLRepresentationType");   // a file URL
inline const QString Path = QStringLiteral("IKImageBrowserPathRepresentationType");   // a file path
} // namespace ImageBrowserRepresentationType

class ImageBrowserItem {
public:
    virtual ~ImageBrowserItem() = default;
    // Identifies the item across reloads; images are cached by uid and version.
    virtual QString imageUID() const = 0;
    // Raise it when the image changes; the grid then redraws the cell.
    virtual quint64 imageVersion() const { return 0; }
    virtual QString imageRepresentationType() const { return ImageBrowserRepresentationType::URL; }
    // The image's file URL (or path), or an empty URL while there is none.
    virtual QUrl imageRepresentation() const = 0;
    virtual QString imageTitle() const { return {}; }
    virtual QString imageSubtitle() const { return {}; }
};

} // namespace platform
