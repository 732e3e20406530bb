#include "quellmark/QMPhotoSizeLinks.h"

#include "quellmark/QMJSONValues.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace {

struct ServiceSize {
    const char* name;
    int nominalEdge;            // the service's longest edge for the size
    QMConceptualSize conceptual; // the code of a link of this size
};

// Smallest first. The original has no fixed edge; it counts as the largest.
constexpr std::array<ServiceSize, 17> kServiceSizes{{
    {"sq", 75, 1},   {"t", 100, 1},   {"q", 150, 1},   {"s", 240, 1},   {"n", 320, 2},   {"w", 400, 2},
    {"m", 500, 3},   {"z", 640, 3},   {"c", 800, 4},   {"l", 1024, 5},  {"h", 1600, 6},  {"k", 2048, 6},
    {"3k", 3072, 6}, {"4k", 4096, 6}, {"5k", 5120, 6}, {"6k", 6144, 6}, {"o", 1 << 20, 6},
}};
constexpr int kOriginal = 16;

// For each conceptual size, the service sizes that serve it (indexes of
// kServiceSizes), best first; -1 ends a row.
constexpr std::array<std::array<int, 8>, 7> kPreferences{{
    {-1},
    {1, 2, 3, 0, -1},                 // t, q, s, sq
    {4, 5, 6, -1},                    // n, w, m
    {7, 6, -1},                       // z, m
    {8, -1},                          // c
    {9, -1},                          // l
    {16, 15, 14, 13, 12, 11, 10, -1}, // o, 6k, 5k, 4k, 3k, k, h
}};

// The names as shared strings: handing one out costs no allocation.
const QStringList& names()
{
    static const QStringList list = [] {
        QStringList made;
        for (const ServiceSize& size : kServiceSizes)
            made.append(QString::fromLatin1(size.name));
        return made;
    }();
    return list;
}

// The answer's keys for each size ("url_sq", "width_sq", "height_sq", ...),
// made once: a page of photos looks up three for every size of every photo.
struct ServiceKeys {
    QString url, width, height;
};
const std::array<ServiceKeys, kServiceSizes.size()>& serviceKeys()
{
    static const auto keys = [] {
        std::array<ServiceKeys, kServiceSizes.size()> made;
        for (std::size_t i = 0; i < kServiceSizes.size(); ++i) {
            const QString name = QString::fromLatin1(kServiceSizes[i].name);
            made[i] = {QStringLiteral("url_") + name, QStringLiteral("width_") + name, QStringLiteral("height_") + name};
        }
        return made;
    }();
    return keys;
}
int indexOf(const QString& name)
{
    for (std::size_t i = 0; i < kServiceSizes.size(); ++i)
        if (name == QLatin1String(kServiceSizes[i].name))
            return int(i);
    return -1;
}

// Only web addresses become links: an answer cannot point the client at a
// local file or another scheme.
bool isUsableURL(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

double pixelArea(std::int64_t width, std::int64_t height, int service)
{
    if (width > 0 && height > 0)
        return double(width) * double(height);
    const double edge = service >= 0 ? kServiceSizes[std::size_t(service)].nominalEdge : 0;
    return edge * edge * 0.75;
}

bool fitsCompactly(std::int64_t n)
{
    return n >= 0 && n <= std::int64_t(std::numeric_limits<quint32>::max());
}

} // namespace

struct QMPhotoSizeLinks::Entry {
    quint32 width = 0;
    quint32 height = 0;
    QMConceptualSize conceptual = 0;
    quint16 begin = 0;   // where the address goes on after the common start, in Data::text
    quint16 length = 0;
    qint8 service = -1;  // index of kServiceSizes
    qint32 whole = -1;   // index of Data::whole when the link is kept as it came
};

struct QMPhotoSizeLinks::Data {
    QByteArray text; // the common start of the compact addresses, then the rest of each
    quint16 prefixLength = 0;
    std::vector<Entry> entries;
    QList<QMPhotoLink> whole; // links that the compact form cannot give back exactly
};

// Links on their way into the compact form, in their final order.
struct QMPhotoSizeLinksBuilder {
    struct Pending {
        QMPhotoLink link;
        int service = -1;
        QByteArray address; // UTF-8 that makes the link's QUrl again in strict mode; empty: keep it whole
    };
    std::vector<Pending> pending;

    QMPhotoSizeLinks build()
    {
        QMPhotoSizeLinks result;
        if (pending.empty())
            return result;
        auto data = std::make_shared<QMPhotoSizeLinks::Data>();
        // The common start of the addresses (scheme, host, folder, the
        // photo's id and secret for the service's own).
        const QByteArray* first = nullptr;
        qsizetype prefix = 0;
        qsizetype total = 0;
        for (const Pending& p : pending) {
            if (p.address.isEmpty())
                continue;
            total += p.address.size();
            if (!first) {
                first = &p.address;
                prefix = p.address.size();
                continue;
            }
            qsizetype n = 0;
            while (n < prefix && n < p.address.size() && p.address.at(n) == first->at(n))
                ++n;
            prefix = n;
        }
        const bool compactText = total <= std::numeric_limits<quint16>::max();
        if (first && compactText)
            data->text = first->left(prefix);
        data->prefixLength = quint16(data->text.size());
        data->entries.reserve(pending.size());
        for (const Pending& p : pending) {
            QMPhotoSizeLinks::Entry entry;
            entry.service = qint8(p.service);
            const QMPhotoLink& link = p.link;
            if (compactText && !p.address.isEmpty() && fitsCompactly(link.photoWidth())
                && fitsCompactly(link.photoHeight())) {
                entry.width = quint32(link.photoWidth());
                entry.height = quint32(link.photoHeight());
                entry.conceptual = link.conceptualSize();
                entry.begin = quint16(data->text.size());
                entry.length = quint16(p.address.size() - data->prefixLength);
                data->text.append(p.address.constData() + data->prefixLength, entry.length);
            } else {
                entry.whole = qint32(data->whole.size());
                data->whole.append(link);
            }
            data->entries.push_back(entry);
        }
        data->text.squeeze();
        result.d_ = std::move(data);
        return result;
    }
};

QMPhotoSizeLinks QMPhotoSizeLinks::fromServiceExtras(const QJsonObject& photo)
{
    QMPhotoSizeLinksBuilder builder;
    builder.pending.reserve(kServiceSizes.size());
    const auto& keys = serviceKeys();
    for (std::size_t i = 0; i < kServiceSizes.size(); ++i) {
        const ServiceSize& size = kServiceSizes[i];
        const QString& name = names().at(qsizetype(i));
        const QJsonValue urlValue = photo.value(keys[i].url);
        if (!urlValue.isString())
            continue;
        const QString address = urlValue.toString();
        const QUrl url(address, QUrl::StrictMode);
        if (!isUsableURL(url))
            continue;
        const auto dimension = [&](const QString& key) -> std::int64_t {
            const std::int64_t n = QMJSONValues::integer(photo.value(key), 0);
            return n > 0 ? n : 0;
        };
        QMPhotoSizeLinksBuilder::Pending p;
        p.link = QMPhotoLink(size.conceptual, url, dimension(keys[i].width), dimension(keys[i].height), name);
        p.service = int(i);
        // The QUrl was made from this very text: the same text makes it again.
        p.address = address.toUtf8();
        // Plain ASCII comes back the same; anything else is checked.
        const bool ascii = std::all_of(address.cbegin(), address.cend(), [](QChar c) { return c.unicode() < 0x80; });
        if (!ascii && QString::fromUtf8(p.address) != address)
            p.address.clear();
        builder.pending.push_back(std::move(p));
    }
    return builder.build();
}

QMPhotoSizeLinks QMPhotoSizeLinks::fromLinks(const QList<QMPhotoLink>& links)
{
    QMPhotoSizeLinksBuilder builder;
    for (const QMPhotoLink& link : links) {
        const int service = indexOf(link.serviceSizeName());
        if (service < 0)
            continue;
        const QMConceptualSize code = link.conceptualSize() != 0 ? link.conceptualSize() : kServiceSizes[std::size_t(service)].conceptual;
        QMPhotoSizeLinksBuilder::Pending p;
        p.link = QMPhotoLink(code, link.photoURL(), link.photoWidth(), link.photoHeight(), names().at(service));
        p.service = service;
        const QString text = link.photoURL().toString(QUrl::FullyEncoded);
        if (!text.isEmpty() && QUrl(text, QUrl::StrictMode) == link.photoURL())
            p.address = text.toUtf8();
        builder.pending.push_back(std::move(p));
    }
    std::stable_sort(builder.pending.begin(), builder.pending.end(),
                     [](const auto& a, const auto& b) { return a.service < b.service; });
    return builder.build();
}

QMPhotoLink QMPhotoSizeLinks::linkAt(const Entry& entry, QMConceptualSize conceptualSize) const
{
    if (entry.whole >= 0) {
        const QMPhotoLink& link = d_->whole.at(entry.whole);
        return QMPhotoLink(conceptualSize, link.photoURL(), link.photoWidth(), link.photoHeight(), link.serviceSizeName());
    }
    QByteArray address;
    address.reserve(d_->prefixLength + entry.length);
    address.append(d_->text.constData(), d_->prefixLength);
    address.append(d_->text.constData() + entry.begin, entry.length);
    return QMPhotoLink(conceptualSize, QUrl(QString::fromUtf8(address), QUrl::StrictMode), entry.width, entry.height,
                       names().at(entry.service));
}

QList<QMPhotoLink> QMPhotoSizeLinks::allLinks() const
{
    QList<QMPhotoLink> links;
    if (!d_)
        return links;
    links.reserve(qsizetype(d_->entries.size()));
    for (const Entry& entry : d_->entries)
        links.append(linkAt(entry, entry.whole >= 0 ? d_->whole.at(entry.whole).conceptualSize() : entry.conceptual));
    return links;
}

std::optional<QMPhotoLink> QMPhotoSizeLinks::linkForConceptualSize(QMConceptualSize size) const
{
    if (!d_ || size <= 0 || size >= QMConceptualSize(kPreferences.size()))
        return std::nullopt;
    for (int service : kPreferences[std::size_t(size)]) {
        if (service < 0)
            break;
        for (const Entry& entry : d_->entries) {
            if (entry.service == service)
                return linkAt(entry, size);
        }
    }
    return std::nullopt;
}

const QMPhotoSizeLinks::Entry* QMPhotoSizeLinks::largestEntry() const
{
    if (!d_)
        return nullptr;
    const auto area = [this](const Entry& entry) {
        if (entry.whole >= 0) {
            const QMPhotoLink& link = d_->whole.at(entry.whole);
            return pixelArea(link.photoWidth(), link.photoHeight(), entry.service);
        }
        return pixelArea(entry.width, entry.height, entry.service);
    };
    const Entry* best = nullptr;
    for (const Entry& entry : d_->entries) {
        if (entry.service == kOriginal)
            return &entry;
        if (!best || area(entry) >= area(*best))
            best = &entry;
    }
    return best;
}

std::optional<QMPhotoLink> QMPhotoSizeLinks::largestAvailablePhotoLink() const
{
    const Entry* best = largestEntry();
    if (!best)
        return std::nullopt;
    return linkAt(*best, best->whole >= 0 ? d_->whole.at(best->whole).conceptualSize() : best->conceptual);
}

std::pair<std::int64_t, std::int64_t> QMPhotoSizeLinks::largestAvailablePhotoDimensions() const
{
    const Entry* best = largestEntry();
    if (!best)
        return {0, 0};
    if (best->whole >= 0) {
        const QMPhotoLink& link = d_->whole.at(best->whole);
        return {link.photoWidth(), link.photoHeight()};
    }
    return {best->width, best->height};
}

bool QMPhotoSizeLinks::operator==(const QMPhotoSizeLinks& other) const
{
    if (d_ == other.d_)
        return true;
    return allLinks() == other.allLinks();
}

QMConceptualSize QMPhotoSizeLinks::conceptualSizeForServiceSize(const QString& serviceSizeName)
{
    const int service = indexOf(serviceSizeName);
    return service >= 0 ? kServiceSizes[std::size_t(service)].conceptual : 0;
}

QStringList QMPhotoSizeLinks::serviceSizeNames()
{
    return names();
}
