// Feeds arbitrary bytes to the client's reading of service answers: the JSON
// envelope, a search page with its photos and size links, and an account's
// profile. Nothing may crash, hang or read out of bounds.
#include "quellmark/QMAccount.h"
#include "quellmark/QMPhoto.h"
#include "quellmark/QMServiceRequest.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first two bytes choose the page size and the page, the rest is the body.
    const qint64 perPage = size > 0 ? qint64(data[0]) * 3 - 10 : 100;
    const qint64 page = size > 1 ? qint64(data[1]) - 5 : 1;
    const QByteArray body = size > 2 ? QByteArray(reinterpret_cast<const char*>(data) + 2, qsizetype(size - 2))
                                     : QByteArray();

    const QMServiceRequest::Answer answer =
        QMServiceRequest::parseBody(body, QUrl(QStringLiteral("https://api.flickr.com/services/rest/?api_key=k")));
    const QMServiceRequest::SearchPage result = QMServiceRequest::readSearchPage(answer, perPage, page);
    // A page size of 0 or less goes by the answer's, at most 500.
    if (result.error.isNull() && result.photos.size() > (perPage > 0 ? perPage : 500))
        __builtin_trap();
    for (const QMPhotoPtr& photo : result.photos) {
        (void)photo->title();
        (void)photo->owner().username();
        (void)photo->flickrPageURL().toString();
        (void)photo->shortURL().toString();
        const QMPhotoSizeLinks links = photo->photoSizeLinks();
        for (QMConceptualSize s = -1; s <= 7; ++s)
            if (const auto link = links.linkForConceptualSize(s))
                (void)link->photoURL().toString();
        if (const auto largest = links.largestAvailablePhotoLink())
            (void)links.linkForConceptualSize(largest->conceptualSize());
    }
    QMAccount account(QStringLiteral("1@N01"));
    account.applyPersonInfo(answer.root.value(QLatin1String("person")).toObject());
    (void)account.buddyIconURL().toString();
    return 0;
}
