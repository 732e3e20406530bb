#pragma once
// One image file of a photo at one size. An immutable value: safe to copy and
// read from any thread.
#include "quellmark/QMTypes.h"

#include <QString>
#include <QUrl>
#include <QMetaType>
#include <cstdint>

class QMPhotoLink {
public:
    QMPhotoLink() = default;
    QMPhotoLink(QMConceptualSize conceptualSize, const QUrl& photoURL, std::int64_t photoWidth,
                std::int64_t photoHeight, const QString& serviceSizeName = {});

    QMConceptualSize conceptualSize() const { return conceptualSize_; }
    QUrl photoURL() const { return photoURL_; }
    std::int64_t photoWidth() const { return photoWidth_; }   // pixels, 0 when unknown
    std::int64_t photoHeight() const { return photoHeight_; } // pixels, 0 when unknown
    // The service's own name of the size, the suffix of its url_* extra
    // ("t", "q", "m", "z", "l", "o", ...).
    QString serviceSizeName() const { return serviceSizeName_; }

    bool operator==(const QMPhotoLink& other) const = default;

private:
    QMConceptualSize conceptualSize_ = 0;
    QUrl photoURL_;
    std::int64_t photoWidth_ = 0;
    std::int64_t photoHeight_ = 0;
    QString serviceSizeName_;
};

Q_DECLARE_METATYPE(QMPhotoLink)
