#pragma once
// Shared by the download tests: photos of the sample service as QMPhoto
// objects (their images optionally served by another server), and exiftool's
// reading of a file.
#include <functional>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QVariantMap>

#include "quellmark/QMPhoto.h"
#include "quellmark/QMPhotoSizeLinks.h"
#include "SampleService.h"

namespace downloadtest {

inline QMPhotoPtr photoFromCatalogue(const sampleservice::SampleService& service,
                                     const sampleservice::CataloguePhoto& photo, const QString& title,
                                     bool canDownload = true, QMLicenseIdentifier license = 4,
                                     sampleservice::FailureKind failure = sampleservice::FailureKind::None,
                                     int failureArgument = 0,
                                     const std::function<QUrl(const QUrl&)>& servedFrom = {})
{
    QList<QMPhotoLink> links;
    for (const sampleservice::CatalogueSize& size : photo.sizes) {
        QUrl url = service.imageURL(photo, size.name);
        if (servedFrom)   // the same image served by another server
            url = servedFrom(url);
        if (failure != sampleservice::FailureKind::None)
            url = sampleservice::SampleService::failingURL(url, failure, failureArgument);
        links.append(QMPhotoLink(0, url, size.width, size.height, size.name));
    }
    QMPhotoFields fields;
    fields.nsid = photo.id;
    fields.title = title;
    fields.owner = QMPhotoOwner(photo.ownerNsid, QStringLiteral("Jānis Owner"));
    fields.license = license;
    fields.canDownload = canDownload;
    fields.hasDownloadedAdditionalInfo = true;
    fields.photoSizeLinks = QMPhotoSizeLinks::fromLinks(links);
    return QMPhoto::create(fields);
}

// The first catalogue photo that has a link of this conceptual size.
inline const sampleservice::CataloguePhoto* photoWithSize(const sampleservice::SampleService& service, QMConceptualSize size)
{
    for (const sampleservice::CataloguePhoto& photo : service.photos()) {
        QList<QMPhotoLink> links;
        for (const auto& s : photo.sizes)
            links.append(QMPhotoLink(0, QUrl(QStringLiteral("http://x/") + s.name), s.width, s.height, s.name));
        if (QMPhotoSizeLinks::fromLinks(links).linkForConceptualSize(size))
            return &photo;
    }
    return nullptr;
}

// exiftool -j -G1 of a file: tag names with their group ("IPTC:Source").
inline QVariantMap exiftool(const QString& path)
{
    QProcess process;
    process.start(QStringLiteral("exiftool"), {QStringLiteral("-j"), QStringLiteral("-G1"), QStringLiteral("-struct"),
                                               QStringLiteral("-charset"), QStringLiteral("iptc=UTF8"), path});
    if (!process.waitForFinished(60000))
        return {};
    const QJsonArray array = QJsonDocument::fromJson(process.readAllStandardOutput()).array();
    return array.isEmpty() ? QVariantMap() : array.first().toObject().toVariantMap();
}

} // namespace downloadtest
