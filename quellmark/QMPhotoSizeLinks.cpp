#include "quellmark/QMPhotoSizeLinks.h"

#include "quellmark/QMJSONValues.h"

#include <array>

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

// For each conceptual size, the service sizes that serve it, best first.
const QList<QStringList>& preferences()
{
    static const QList<QStringList> table{
        {},
        {"t", "q", "s", "sq"},
        {"n", "w", "m"},
        {"z", "m"},
        {"c"},
        {"l"},
        {"o", "6k", "5k", "4k", "3k", "k", "h"},
    };
    return table;
}

const ServiceSize* serviceSize(const QString& name)
{
    for (const ServiceSize& size : kServiceSizes)
        if (name == QLatin1String(size.name))
            return &size;
    return nullptr;
}

int orderOf(const QString& name)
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

double pixelArea(const QMPhotoLink& link)
{
    if (link.photoWidth() > 0 && link.photoHeight() > 0)
        return double(link.photoWidth()) * double(link.photoHeight());
    const ServiceSize* size = serviceSize(link.serviceSizeName());
    const double edge = size ? size->nominalEdge : 0;
    return edge * edge * 0.75;
}

} // namespace

QMPhotoSizeLinks QMPhotoSizeLinks::fromServiceExtras(const QJsonObject& photo)
{
    QList<QMPhotoLink> links;
    for (const ServiceSize& size : kServiceSizes) {
        const QString name = QLatin1String(size.name);
        const QJsonValue urlValue = photo.value(QLatin1String("url_") + name);
        if (!urlValue.isString())
            continue;
        const QUrl url(urlValue.toString(), QUrl::StrictMode);
        if (!isUsableURL(url))
            continue;
        const auto dimension = [&](const char* prefix) -> std::int64_t {
            const std::int64_t n = QMJSONValues::integer(photo.value(QLatin1String(prefix) + name), 0);
            return n > 0 ? n : 0;
        };
        links.append(QMPhotoLink(size.conceptual, url, dimension("width_"), dimension("height_"), name));
    }
    QMPhotoSizeLinks result;
    result.links_ = links;
    return result;
}

QMPhotoSizeLinks QMPhotoSizeLinks::fromLinks(const QList<QMPhotoLink>& links)
{
    QList<QMPhotoLink> known;
    for (const QMPhotoLink& link : links) {
        const ServiceSize* size = serviceSize(link.serviceSizeName());
        if (!size)
            continue;
        const QMConceptualSize code = link.conceptualSize() != 0 ? link.conceptualSize() : size->conceptual;
        known.append(QMPhotoLink(code, link.photoURL(), link.photoWidth(), link.photoHeight(), link.serviceSizeName()));
    }
    std::stable_sort(known.begin(), known.end(), [](const QMPhotoLink& a, const QMPhotoLink& b) {
        return orderOf(a.serviceSizeName()) < orderOf(b.serviceSizeName());
    });
    QMPhotoSizeLinks result;
    result.links_ = known;
    return result;
}

std::optional<QMPhotoLink> QMPhotoSizeLinks::linkForConceptualSize(QMConceptualSize size) const
{
    if (size <= 0 || size >= preferences().size())
        return std::nullopt;
    for (const QString& name : preferences().at(size)) {
        for (const QMPhotoLink& link : links_) {
            if (link.serviceSizeName() == name)
                return QMPhotoLink(size, link.photoURL(), link.photoWidth(), link.photoHeight(), name);
        }
    }
    return std::nullopt;
}

std::optional<QMPhotoLink> QMPhotoSizeLinks::largestAvailablePhotoLink() const
{
    const QMPhotoLink* best = nullptr;
    for (const QMPhotoLink& link : links_) {
        if (link.serviceSizeName() == QLatin1String("o"))
            return link;
        if (!best || pixelArea(link) >= pixelArea(*best))
            best = &link;
    }
    if (!best)
        return std::nullopt;
    return *best;
}

QMConceptualSize QMPhotoSizeLinks::conceptualSizeForServiceSize(const QString& serviceSizeName)
{
    const ServiceSize* size = serviceSize(serviceSizeName);
    return size ? size->conceptual : 0;
}

QStringList QMPhotoSizeLinks::serviceSizeNames()
{
    QStringList names;
    for (const ServiceSize& size : kServiceSizes)
        names.append(QLatin1String(size.name));
    return names;
}
