/*
 * Makes up a photo catalogue from index numbers alone, searches it and draws the pictures that go
 * with it. makeCatalogue creates the users first, because each photo takes its owner from them,
 * then the photos, and counts the photos per user last. The varying traits of a photo are cut from
 * different bits of one mixed number, and renderPhoto starts again from the photo's id, so no
 * picture has to be stored. searchCatalogue filters first and sorts afterwards; its results point
 * into the catalogue, which must outlive them and stay unchanged.
 */
#include "SampleCatalogue.h"

#include <QColor>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace sampleservice {

namespace {

// A small deterministic generator (splitmix64), so that the catalogue is the
// same in every run and on every machine.
quint64 mix(quint64 x)
{
    // Unsigned arithmetic wraps around, which the method relies on. Changing a constant or a shift
    // changes the whole catalogue: ids, titles, sizes and search results.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Words are picked by number modulo the length of this list, so adding, removing or moving one
// gives other titles and tags to most of the catalogue. No word may occur twice, or a photo could
// get the same word as both of its subjects.
const QStringList& words()
{
    static const QStringList list{
        "cat",    "dog",    "sunset", "beach",  "mountain", "city",   "river",   "forest", "bird",   "flower",
        "night",  "snow",   "bridge", "train",  "market",   "portrait", "street", "lake",    "boat",   "garden",
        "autumn", "winter", "spring", "summer", "castle",   "harbour", "desert", "island",  "cloud",  "storm",
        "tree",   "horse",  "fox",    "owl",    "lighthouse", "church", "festival", "food",  "coffee", "bicycle",
    };
    return list;
}

const QStringList& adjectives()
{
    static const QStringList list{"Red", "Quiet", "Golden", "Misty", "Old", "Blue", "Bright", "Lonely", "Wild", "Early"};
    return list;
}

// Pads on the left, then keeps the last digits: 0xABC with 10 digits becomes "0000000abc", while a
// full 16-digit value loses its first six.
QString hexString(quint64 value, int digits)
{
    return QString::number(value, 16).rightJustified(digits, QLatin1Char('0')).right(digits);
}

// Titles that test how downloads are named.
QString specialTitle(int index)
{
    switch (index) {
    case 0: return QString();
    case 1: return QStringLiteral("Cats/Dogs");
    case 2: return QStringLiteral("Sunset");
    case 3:
        // The repeated part is 52 characters long, so six of them make 312, already beyond the 255
        // that a file name may usually have.
        return QStringLiteral("A very long title about a sunset over the mountains ").repeated(6) +
               QStringLiteral("that goes on and on until it no longer fits into one file name");
    case 4: return QStringLiteral("東京の夜景 — ночной город");
    case 5: return QStringLiteral("holiday.jpg");
    case 6: return QStringLiteral(".hidden sunset");
    case 7: return QStringLiteral("Cats\\Dogs: \"quoted\" <and> |piped|?*");
    case 8: return QStringLiteral("   ");
    case 9: return QStringLiteral("Ελληνικά και العربية");
    default: return {};
    }
}

// Must equal the number of cases in specialTitle. If it were larger, the surplus photos would
// reach the default branch and have no title.
constexpr int kSpecialTitles = 10;

// Size layouts: the sizes a photo offers.
QList<CatalogueSize> sizesFor(quint64 h, int index, bool bigOriginals)
{
    // Aspect ratios: landscape, portrait, square, panorama.
    static const double aspects[] = {4.0 / 3.0, 3.0 / 4.0, 1.0, 3.0};
    const double aspect = aspects[h % 4];
    // The number from 0 to 19 sets the shares: 0 is one photo in twenty without links, 1 and 2 a
    // tenth without "l", 3 to 5 three twentieths without an original, 6 the old photos, and the
    // other thirteen are complete.
    const int layout = int((h >> 8) % 20);
    QStringList names;
    // The index test gives photos without links at fixed places (13, 110, 207), so even a small
    // catalogue of 14 photos is certain to have one.
    if (index % 97 == 13 || layout == 0) {
        names = {}; // no links at all
    } else if (layout <= 2) {
        names = {"sq", "t", "q", "s", "n", "m", "z"}; // nothing from the download size up
    } else if (layout <= 5) {
        names = {"sq", "t", "q", "s", "n", "m", "z", "c", "l"}; // no original
    } else if (layout == 6) {
        names = {"t", "m"}; // an old photo with two sizes
    } else {
        names = {"sq", "t", "q", "s", "n", "m", "z", "c", "l", "o"};
    }
    // Length of the longer side. The two squares and "o" are missing because the branches below
    // work them out; any other name missing here would get an edge of 0.
    static const QHash<QString, int> edges{{"t", 100}, {"s", 240}, {"n", 320}, {"m", 500},
                                           {"z", 640}, {"c", 800}, {"l", 1024}};
    QList<CatalogueSize> sizes;
    for (const QString& name : names) {
        CatalogueSize size;
        size.name = name;
        if (name == QLatin1String("o") && bigOriginals) {
            // About 7.7 megapixels whatever the shape: a JPEG of about 2 MB.
            constexpr double area = 3200.0 * 2400.0;
            // Width times height stays at the area while their ratio is the aspect. For a square
            // both are the root of 7,680,000, cut to 2771; a panorama comes to about 4800 by 1600.
            size.width = int(std::sqrt(area * aspect));
            size.height = int(std::sqrt(area / aspect));
        } else if (name == QLatin1String("sq") || name == QLatin1String("q")) {
            // These two are square whatever the shape of the photo, so the aspect is not applied.
            size.width = size.height = name == QLatin1String("sq") ? 75 : 150;
        } else {
            int edge = 0;
            if (name == QLatin1String("o"))
                edge = 1200 + int((h >> 16) % 5) * 200;
            else
                edge = edges.value(name);
            // The edge goes to the longer side and the other is rounded: 1024 gives 1024 by 768
            // for landscape, 768 by 1024 for portrait and 1024 by 341 for a panorama. The lower
            // bound of 1 keeps a very flat shape from losing a side.
            if (aspect >= 1.0) {
                size.width = edge;
                size.height = std::max(1, int(edge / aspect + 0.5));
            } else {
                size.height = edge;
                size.width = std::max(1, int(edge * aspect + 0.5));
            }
        }
        sizes.append(size);
    }
    return sizes;
}

// Title and description match on any part of a word, tags only as a whole. So "cat" finds the
// title "Cats/Dogs", but would not find a tag "cats".
bool containsWord(const CataloguePhoto& photo, const QString& word)
{
    if (photo.title.contains(word, Qt::CaseInsensitive) || photo.description.contains(word, Qt::CaseInsensitive))
        return true;
    for (const QString& tag : photo.tags)
        if (tag.compare(word, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Adds up over all terms, so two words in the title (8) beat one word found everywhere (7). The
// weights make a title hit count for more than a tag and the description together.
int relevance(const CataloguePhoto& photo, const QStringList& terms)
{
    int score = 0;
    for (const QString& term : terms) {
        if (photo.title.contains(term, Qt::CaseInsensitive))
            score += 4;
        for (const QString& tag : photo.tags)
            if (tag.compare(term, Qt::CaseInsensitive) == 0)
                score += 2;
        if (photo.description.contains(term, Qt::CaseInsensitive))
            score += 1;
    }
    return score;
}

} // namespace

Catalogue makeCatalogue(int photoCount, bool bigOriginals)
{
    Catalogue catalogue;
    static const QStringList names{
        "Ana", "Bjørn", "Chloé", "Dmitri", "Eun-ji", "Farah", "Gustav", "Hana", "Ignacio", "Jun",
        "Kwame", "Leilani", "Mateo", "Nadia", "Oskar", "Priya", "Quentin", "Rosa", "Sven", "Tomás",
    };
    static const QStringList realNames{
        "山田 太郎", "Zoë Ångström", "Ольга Петрова", "Ahmed Al-Farsi", "Siobhán Ní Bhriain",
    };
    const int userCount = 40;
    for (int i = 0; i < userCount; ++i) {
        const quint64 h = mix(0xC0FFEE + i);
        CatalogueUser user;
        // The step keeps the ids of the users distinct: user 1 becomes "10007919@N01".
        user.nsid = QStringLiteral("%1@N0%2").arg(10000000 + i * 7919).arg(i % 8);
        // There are twice as many users as names, so the second round adds the index: user 0 is
        // "Ana", user 20 is "Ana20".
        user.username = names.at(i % names.size()) + (i >= names.size() ? QString::number(i) : QString());
        user.realName = i % 5 == 0 ? realNames.at((i / 5) % realNames.size()) : user.username + QStringLiteral(" Example");
        user.location = i % 3 == 0 ? QString() : QStringLiteral("Sample Town %1").arg(i);
        // Every fourth user has no icon of their own.
        user.iconServer = i % 4 == 3 ? 0 : int(1000 + h % 9000);
        user.iconFarm = user.iconServer ? int(1 + h % 9) : 0;
        // The position is taken before the append and is therefore the index the user is about to
        // get. The photos below are indexed in the same way, and swapping the two lines would put
        // every entry one too high.
        catalogue.userIndexByNSID.insert(user.nsid, catalogue.users.size());
        catalogue.users.append(user);
    }

    // Fixed in UTC, so that the dates do not depend on the time zone of the machine.
    const QDateTime firstPosted(QDate(2019, 1, 1), QTime(8, 0), Qt::UTC);
    for (int i = 0; i < photoCount; ++i) {
        const quint64 h = mix(quint64(i) * 2654435761ull + 17);
        CataloguePhoto photo;
        // The step of 1013 is larger than the greatest addition, 996, so ids rise by at least 17
        // and never repeat. They also all have eleven digits at sensible counts, which lets the
        // search compare them as strings and still get numeric order.
        photo.id = QString::number(49000000000ll + qint64(i) * 1013 + qint64(h % 997));
        photo.secret = hexString(mix(h), 10);
        photo.server = QString::number(65535 - int(h % 4) * 1000);
        photo.farm = int(h % 9) + 1;
        const QString word1 = words().at(qsizetype(h % words().size()));
        const qsizetype first = qsizetype(h % words().size());
        // Steps on from the first word by 1 to 39 places in a circle of 40, so it can never land
        // on the same word. From index 39 with a step of 5 it reaches 44, which wraps to 4,
        // "mountain".
        const QString word2 = words().at((first + 1 + qsizetype((h >> 12) % (words().size() - 1))) % words().size());
        const QString adjective = adjectives().at((h >> 24) % adjectives().size());
        // The first ten photos get the special titles but keep an ordinary description and tags,
        // so a search may find them by words that their title lacks.
        photo.title = i < kSpecialTitles ? specialTitle(i) : adjective + QLatin1Char(' ') + word1 + QStringLiteral(" and ") + word2;
        photo.description = QStringLiteral("A sample photo of a %1 near a %2.").arg(word1, word2);
        // The shared tag gives a search term that matches the complete catalogue.
        photo.tags = {word1, word2, QStringLiteral("sample")};
        if (i % 10 == 0)
            photo.tags.append(QStringLiteral("tenth"));
        photo.ownerNsid = catalogue.users.at(int((h >> 32) % userCount)).nsid;
        // Every licence code, the current ones beyond 8 included.
        photo.license = i % 11;
        // Three photos out of four may be downloaded.
        photo.canDownload = (h >> 40) % 4 != 0;
        photo.views = qint64((h >> 20) % 250000);
        photo.interestingness = qint64((h >> 28) % 1000000);
        // Each photo is posted at least 1801 seconds after the one before (5400 less the largest
        // addition of 3599). So index, id and date all rise together, and no two dates are equal.
        photo.datePosted = firstPosted.addSecs(qint64(i) * 5400 + qint64(h % 3600));
        photo.sizes = sizesFor(h, i, bigOriginals);
        catalogue.photoIndexByID.insert(photo.id, catalogue.photos.size());
        catalogue.photos.append(photo);
    }
    // Has to come after the photos are complete. It goes through all of them once per user, which
    // is fine for 40 users but grows with both numbers.
    for (CatalogueUser& user : catalogue.users)
        user.photosCount = std::count_if(catalogue.photos.cbegin(), catalogue.photos.cend(),
                                         [&](const CataloguePhoto& p) { return p.ownerNsid == user.nsid; });
    return catalogue;
}

// All filters must hold together, and one that is absent or empty lets everything through, so an
// empty query returns the full catalogue, newest first. Refusing a search without terms is left to
// the caller.
QList<const CataloguePhoto*> searchCatalogue(const Catalogue& catalogue, const QUrlQuery& query)
{
    // Full decoding turns "%20" into a space, which then separates two terms. QUrlQuery leaves a
    // plus sign as it is, so that does not separate anything.
    const QString text = query.queryItemValue(QStringLiteral("text"), QUrl::FullyDecoded).trimmed();
    const QStringList terms = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    QStringList tags = query.queryItemValue(QStringLiteral("tags"), QUrl::FullyDecoded).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString& tag : tags)
        tag = tag.trimmed();
    // An item of blanks only, as in "cat, ,owl", is empty after trimming. Left in, it would equal
    // no tag and make a search for all tags find nothing.
    tags.removeAll(QString());
    const bool allTags = query.queryItemValue(QStringLiteral("tag_mode")) == QLatin1String("all");

    QList<int> licenses;
    // Set only by an item that is a number: "4,x" filters for 4, while "x" alone filters nothing
    // instead of excluding everything.
    bool licenseFilter = false;
    for (const QString& item : query.queryItemValue(QStringLiteral("license")).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int code = item.trimmed().toInt(&ok);
        if (ok) {
            licenses.append(code);
            licenseFilter = true;
        }
    }
    const QString media = query.queryItemValue(QStringLiteral("media"));
    // The catalogue has photos only, so this is answered before any matching; other media values
    // are ignored.
    if (media == QLatin1String("videos"))
        return {};

    QList<const CataloguePhoto*> matches;
    for (const CataloguePhoto& photo : catalogue.photos) {
        if (licenseFilter && !licenses.contains(photo.license))
            continue;
        // Free text: every word appears in the title, the description or the tags.
        if (!terms.isEmpty() &&
            !std::all_of(terms.cbegin(), terms.cend(), [&](const QString& t) { return containsWord(photo, t); }))
            continue;
        if (!tags.isEmpty()) {
            const auto hasTag = [&](const QString& tag) {
                return std::any_of(photo.tags.cbegin(), photo.tags.cend(),
                                   [&](const QString& t) { return t.compare(tag, Qt::CaseInsensitive) == 0; });
            };
            const bool ok = allTags ? std::all_of(tags.cbegin(), tags.cend(), hasTag)
                                    : std::any_of(tags.cbegin(), tags.cend(), hasTag);
            if (!ok)
                continue;
        }
        // The loop variable is a reference, so this is the address of the photo in the catalogue
        // and not of a copy that ends with the loop.
        matches.append(&photo);
    }

    QString sort = query.queryItemValue(QStringLiteral("sort"));
    if (sort.isEmpty())
        sort = QStringLiteral("date-posted-desc");
    // Breaks ties, so the order is complete and paging through the results neither repeats nor
    // skips a photo. It runs upwards by id in both sort directions.
    const auto byID = [](const CataloguePhoto* a, const CataloguePhoto* b) { return a->id < b->id; };
    if (sort == QLatin1String("relevance")) {
        QStringList all = terms + tags;
        // Scores are worked out anew in each comparison. Equal scores go by interestingness, and
        // if that is equal too, the stable sort keeps the order of the catalogue.
        std::stable_sort(matches.begin(), matches.end(), [&](const CataloguePhoto* a, const CataloguePhoto* b) {
            const int ra = relevance(*a, all), rb = relevance(*b, all);
            if (ra != rb)
                return ra > rb;
            return a->interestingness > b->interestingness;
        });
    } else if (sort.startsWith(QLatin1String("interestingness"))) {
        const bool asc = sort.endsWith(QLatin1String("-asc"));
        std::stable_sort(matches.begin(), matches.end(), [&](const CataloguePhoto* a, const CataloguePhoto* b) {
            if (a->interestingness != b->interestingness)
                return asc ? a->interestingness < b->interestingness : a->interestingness > b->interestingness;
            return byID(a, b);
        });
    } else {
        // date-posted (and date-taken, which the catalogue does not distinguish)
        const bool asc = sort.endsWith(QLatin1String("-asc"));
        std::stable_sort(matches.begin(), matches.end(), [&](const CataloguePhoto* a, const CataloguePhoto* b) {
            if (a->datePosted != b->datePosted)
                return asc ? a->datePosted < b->datePosted : a->datePosted > b->datePosted;
            return byID(a, b);
        });
    }
    return matches;
}

// Seeded by the id and not by the size, so all sizes of a photo show the same scene. With noisy
// set, grain is laid over it, which differs from size to size.
QImage renderPhoto(const CataloguePhoto& photo, int width, int height, bool noisy)
{
    const quint64 h = mix(photo.id.toULongLong());
    // A null image could not be painted on, so each side is at least one pixel.
    QImage image(std::max(1, width), std::max(1, height), QImage::Format_RGB32);
    const QColor top = QColor::fromHsv(int(h % 360), 120 + int((h >> 9) % 100), 200);
    const QColor bottom = QColor::fromHsv(int((h >> 17) % 360), 160, 90 + int((h >> 25) % 100));
    {
        // The painter ends with this block, before the grain below writes to the pixels directly.
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 0, image.height());
        gradient.setColorAt(0, top);
        gradient.setColorAt(1, bottom);
        painter.fillRect(image.rect(), gradient);
        painter.setRenderHint(QPainter::Antialiasing);
        // A few shapes, so that sizes of one photo look alike and photos differ.
        for (int k = 0; k < 5; ++k) {
            const quint64 s = mix(h + k);
            // Position and radius are fractions of the image, so the shapes scale with it: 250 out
            // of 1000 is a quarter of the width at any size. The radius lies between 0.05 and
            // 0.249 of the shorter side.
            const double cx = double(s % 1000) / 1000.0 * image.width();
            const double cy = double((s >> 10) % 1000) / 1000.0 * image.height();
            const double r = (0.05 + double((s >> 20) % 200) / 1000.0) * std::min(image.width(), image.height());
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor::fromHsv(int((s >> 30) % 360), 200, 230, 180));
            painter.drawEllipse(QPointF(cx, cy), r, r);
        }
    }
    if (noisy) {
        // Grain that keeps large originals large after compression.
        quint64 state = h;
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                // A linear congruential step per pixel, starting from the photo's own number, so
                // the grain is the same in each run. Only the top six bits are used, because the
                // low bits of such a generator repeat quickly.
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                // Gives -32 to 31. The same amount goes to red, green and blue, so it changes the
                // brightness more than the colour; clamping keeps 250 plus 20 at 255 instead of
                // spilling into the next channel.
                const int n = int((state >> 58) & 0x3F) - 32;
                const QRgb p = line[x];
                line[x] = qRgb(std::clamp(qRed(p) + n, 0, 255), std::clamp(qGreen(p) + n, 0, 255),
                               std::clamp(qBlue(p) + n, 0, 255));
            }
        }
    }
    return image;
}

QImage renderBuddyIcon(const CatalogueUser& user)
{
    // The colours depend on the nsid alone, so users differ from each other without any stored
    // picture.
    const quint64 h = mix(qHash(user.nsid));
    QImage image(48, 48, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(int(h % 360), 90, 220));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromHsv(int((h >> 9) % 360), 200, 140));
    painter.drawEllipse(QRectF(14, 6, 20, 20));
    // Reaches down to 58 in a picture of 48 rows. The lower part is cut off, which leaves a round
    // head above a pair of shoulders.
    painter.drawEllipse(QRectF(6, 28, 36, 30));
    return image;
}

// The low numbers carry the meaning they have for a search; another method may use the same number
// for something else. A code that is not listed still gets a text, so an error answer never goes
// out without a message.
QString serviceMessageForCode(int code)
{
    switch (code) {
    case 1: return QStringLiteral("Too many tags in ALL query");
    case 2: return QStringLiteral("Unknown user");
    case 3: return QStringLiteral("Parameterless searches have been disabled");
    case 4: return QStringLiteral("You don't have permission to view this pool");
    case 10: return QStringLiteral("Sorry, the Flickr search API is not currently available.");
    case 11: return QStringLiteral("No valid machine tags");
    case 12: return QStringLiteral("Exceeded maximum allowable machine tags");
    case 100: return QStringLiteral("Invalid API Key (Key has invalid format)");
    case 105: return QStringLiteral("Service currently unavailable");
    case 106: return QStringLiteral("Write operation failed");
    case 111: return QStringLiteral("Format \"xml\" not found");
    case 112: return QStringLiteral("Method not found");
    case 114: return QStringLiteral("Invalid SOAP envelope");
    case 115: return QStringLiteral("Invalid XML-RPC Method Call");
    case 116: return QStringLiteral("Bad URL found");
    default: return QStringLiteral("Unknown error");
    }
}

} // namespace sampleservice
