#pragma once
// The image files of one photo, by size (see QMTypes.h for the mapping of the
// conceptual sizes). An immutable value: safe to copy and read from any thread.
//
// A result grid holds thousands of photos with a dozen sizes each, so the
// links are kept compact: the addresses as one UTF-8 buffer (their common
// start once), the sizes as small records. A QMPhotoLink with its QUrl is
// made only when one is asked for.
#include "quellmark/QMPhotoLink.h"

#include <QJsonObject>
#include <QList>
#include <memory>
#include <optional>

class QMPhotoSizeLinks {
public:
    QMPhotoSizeLinks() = default;

    // From a photo object of the service with the url_*, width_* and height_*
    // extras (numbers or numeric strings). Sizes without a usable URL are
    // left out.
    static QMPhotoSizeLinks fromServiceExtras(const QJsonObject& photo);

    // From links by service size name ("t", "m", "l", "o", ...); links whose
    // conceptualSize is 0 get the code of their service size.
    static QMPhotoSizeLinks fromLinks(const QList<QMPhotoLink>& links);

    // The link for a conceptual size, or none.
    std::optional<QMPhotoLink> linkForConceptualSize(QMConceptualSize size) const;
    // The original when present, else the present size with the most pixels;
    // none when the photo has no links at all.
    std::optional<QMPhotoLink> largestAvailablePhotoLink() const;
    // The width and height of largestAvailablePhotoLink (0 and 0 without
    // links), without making the link.
    std::pair<std::int64_t, std::int64_t> largestAvailablePhotoDimensions() const;

    // Every link, smallest service size first.
    QList<QMPhotoLink> allLinks() const;
    bool isEmpty() const { return !d_; }

    // The conceptual size of a service size name, 0 for an unknown name.
    static QMConceptualSize conceptualSizeForServiceSize(const QString& serviceSizeName);
    // The service size names, smallest nominal edge first:
    // "sq", "t", "q", "s", "n", "w", "m", "z", "c", "l", "h", "k", "3k", "4k", "5k", "6k", "o".
    static QStringList serviceSizeNames();

    // Equal when they hold the same links in the same order.
    bool operator==(const QMPhotoSizeLinks& other) const;

private:
    struct Data;
    struct Entry;
    friend struct QMPhotoSizeLinksBuilder;
    const Entry* largestEntry() const;
    QMPhotoLink linkAt(const Entry& entry, QMConceptualSize conceptualSize) const;

    std::shared_ptr<const Data> d_; // none: no links
};
