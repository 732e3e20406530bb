/*
 * Builds photos from JSON or from ready fields and derives their web addresses. createFromJSON
 * reads the service's loosely typed values into QMPhotoFields and hands them to create. Page and
 * short addresses are computed when asked, from ids that stay fixed, while the title can change
 * and is guarded by mutex_.
 */
#include "quellmark/QMPhoto.h"

#include "quellmark/QMJSONValues.h"

namespace {

// The digits of base 58 in order of value: '1' stands for 0 and 'Z' for 57. Changing the order
// changes each short address.
const char kBase58Alphabet[] = "123456789abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ";

// The service's photo page: /photos/<owner>/<id>/; without an owner its
// redirecting form photo.gne?id=<id>.
QUrl photoPageURL(const QString& ownerNsid, const QString& photoID)
{
    // Encoding turns a "/" or "?" inside an id into data, so it cannot alter the shape of the
    // address.
    const QByteArray id = QUrl::toPercentEncoding(photoID);
    if (ownerNsid.isEmpty())
        return QUrl::fromEncoded("https://www.flickr.com/photo.gne?id=" + id, QUrl::StrictMode);
    const QByteArray owner = QUrl::toPercentEncoding(ownerNsid, "@");
    return QUrl::fromEncoded("https://www.flickr.com/photos/" + owner + "/" + id + "/", QUrl::StrictMode);
}

} // namespace

QMPhoto::QMPhoto(const QMPhotoFields& f)
    : nsid_(f.nsid), owner_(f.owner), photoSizeLinks_(f.photoSizeLinks), flickrPageURL_(f.flickrPageURL), title_(f.title),
      license_(f.license), canDownload_(f.canDownload), hasDownloadedAdditionalInfo_(f.hasDownloadedAdditionalInfo)
{
}

QMPhoto::~QMPhoto() = default;

QMPhotoPtr QMPhoto::create(const QMPhotoFields& fields)
{
    // The constructor is private, which std::make_shared could not call.
    return QMPhotoPtr(new QMPhoto(fields));
}

QMPhotoPtr QMPhoto::createFromJSON(const QJsonObject& photo)
{
    using namespace QMJSONValues;
    QMPhotoFields fields;
    fields.nsid = text(photo.value(QLatin1String("id"))).trimmed();
    if (fields.nsid.isEmpty())
        return nullptr;
    fields.title = text(photo.value(QLatin1String("title")));
    const QJsonValue ownerName = photo.value(QLatin1String("ownername"));
    fields.owner = QMPhotoOwner(text(photo.value(QLatin1String("owner"))), text(ownerName));
    const QJsonValue license = photo.value(QLatin1String("license"));
    const auto licenseCode = integer(license);
    // The range is checked before the cast to the license type. A missing, unreadable, negative or
    // too large code counts as all rights reserved, the strictest reading.
    fields.license = licenseCode && *licenseCode >= 0 && *licenseCode <= INT32_MAX ? QMLicenseIdentifier(*licenseCode)
                                                                                   : QMLicenseAllRightsReserved;
    const QJsonValue canDownload = photo.value(QLatin1String("can_download"));
    // A missing or unreadable value means no download here, and the next field records that the
    // answer is unknown rather than a refusal.
    fields.canDownload = flag(canDownload).value_or(false);
    // What the owner allows is known only with the usage extra.
    fields.hasDownloadedAdditionalInfo = flag(canDownload).has_value();
    fields.photoSizeLinks = QMPhotoSizeLinks::fromServiceExtras(photo);
    return create(fields);
}

QString QMPhoto::title() const
{
    std::lock_guard lock(mutex_);
    return title_;
}

void QMPhoto::setTitle(const QString& title)
{
    {
        // The lock ends before the signal is emitted: a directly connected slot that calls title()
        // would otherwise wait for a mutex its own thread holds. An unchanged title emits nothing.
        std::lock_guard lock(mutex_);
        if (title_ == title)
            return;
        title_ = title;
    }
    Q_EMIT titleChanged(title);
}

QMPhotoOwner QMPhoto::owner() const
{
    return owner_;
}

QMPhotoSizeLinks QMPhoto::photoSizeLinks() const
{
    return photoSizeLinks_;
}

QUrl QMPhoto::flickrPageURL() const
{
    return flickrPageURL_.isEmpty() ? photoPageURL(owner_.nsid(), nsid_) : flickrPageURL_;
}

QUrl QMPhoto::shortURL() const
{
    const QString encoded = base58EncodedPhotoID(nsid_);
    if (encoded.isEmpty())
        return {};
    return QUrl(QStringLiteral("https://flic.kr/p/") + encoded);
}

QString QMPhoto::base58EncodedPhotoID(const QString& nsid)
{
    bool ok = false;
    quint64 n = nsid.toULongLong(&ok);
    // toULongLong accepts a leading space or plus sign, so the first character must be a digit.
    // The empty test has to precede at(0). A number beyond 64 bits also gives an empty result.
    if (!ok || nsid.isEmpty() || !nsid.at(0).isDigit())
        return {};
    QString encoded;
    // The remainders come lowest digit first, hence prepend: 3429 leaves 7, 1 and 1, which gives
    // "228". The loop runs at least once, so 0 becomes "1".
    do {
        encoded.prepend(QLatin1Char(kBase58Alphabet[n % 58]));
        n /= 58;
    } while (n > 0);
    return encoded;
}
