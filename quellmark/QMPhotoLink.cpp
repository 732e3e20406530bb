/*
 * Stores one image's address, pixel dimensions and size names as given; the accessors then only
 * read them.
 */
#include "quellmark/QMPhotoLink.h"

QMPhotoLink::QMPhotoLink(QMConceptualSize conceptualSize, const QUrl& photoURL, std::int64_t photoWidth,
                         std::int64_t photoHeight, const QString& serviceSizeName)
    : conceptualSize_(conceptualSize), photoURL_(photoURL), photoWidth_(photoWidth), photoHeight_(photoHeight),
      serviceSizeName_(serviceSizeName)
{
}
