// String and location extensions.
#include "framework/MVExtensions.h"

#include <cmath>

#include "foundation/Bundle.h"
#include "foundation/ProcessInfo.h"

namespace MVExtensions {

namespace {

// The path without the last extension of its last component, by the
// platform's path rule: trailing slashes go, a leading dot does not start an
// extension, the folder part stays.
QString stringByDeletingPathExtension(const QString& path)
{
    QString p = path;
    // The size check keeps a lone "/" from being chopped to nothing.
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    // Without a slash, lastIndexOf gives -1, so the name starts at index 0.
    const qsizetype nameStart = slash + 1;
    const qsizetype dot = p.lastIndexOf(QLatin1Char('.'));
    // Strictly greater, so a dot that opens the name or sits in a folder part cuts nothing: in
    // "/a.b/c" the dot is at 2 and the name starts at 5. Only the last extension goes: "x.tar.gz"
    // becomes "x.tar".
    if (dot > nameStart)
        p.truncate(dot);
    return p;
}

QString mapServiceBase()
{
    QString base = platform::Bundle::mainBundle().stringForInfoDictionaryKey(QStringLiteral("MVMapServiceURL"));
    // The callers append "/?q=", so a slash left here would be doubled. An empty value stays
    // empty, and their URLs then have no scheme or host.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QString coordinateText(double value, const char* decimalsFormat, bool withSpace, QChar positive, QChar other)
{
    // The sign is dropped here because the letter added below carries it: -0.126 with "%.2f" and a
    // space becomes "0.13 W".
    QString text = QString::asprintf(decimalsFormat, std::fabs(value));
    if (withSpace)
        text += QLatin1Char(' ');
    // The test uses the value before rounding, so 0.001 gives "0.00 N" while 0 gives "0.00 S".
    text += value > 0 ? positive : other;
    return text;
}

} // namespace

QString stringByAddingGUIDToFileBaseName(const QString& path)
{
    // Works on the text alone; nothing is looked up or created on disk. A trailing slash is
    // dropped first, so "/a/b/" becomes "/a/b-<GUID>.jpg".
    return stringByDeletingPathExtension(path) + QLatin1Char('-')
        + platform::ProcessInfo::globallyUniqueString() + QStringLiteral(".jpg");
}

QString stringByURLEncodingCharacters(const QString& text)
{
    // Qt leaves exactly the unreserved characters of RFC 3986 unescaped.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString stringByEscapingXMLEntities(const QString& text)
{
    // Text that is already escaped is escaped once more: "&lt;" becomes "&amp;lt;".
    QString result = text;
    // The ampersand goes first so that the entities written later are not
    // escaped again.
    result.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    result.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    result.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    result.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
    result.replace(QLatin1Char('\''), QStringLiteral("&apos;"));
    return result;
}

QString latitudeStringWithSpaces(const platform::Location& location, bool withSpaces)
{
    return coordinateText(location.latitude, "%.2f", withSpaces, QLatin1Char('N'), QLatin1Char('S'));
}

QString latitudeString(const platform::Location& location)
{
    return latitudeStringWithSpaces(location, true);
}

QString longitudeStringWithSpaces(const platform::Location& location, bool withSpaces)
{
    return coordinateText(location.longitude, "%.2f", withSpaces, QLatin1Char('E'), QLatin1Char('W'));
}

QString longitudeString(const platform::Location& location)
{
    return longitudeStringWithSpaces(location, true);
}

QString shortDescription(const platform::Location& location)
{
    // Calls coordinateText directly because the latitude and longitude functions above are fixed
    // at two decimals.
    return coordinateText(location.latitude, "%.1f", false, QLatin1Char('N'), QLatin1Char('S'))
        + QLatin1Char(',')
        + coordinateText(location.longitude, "%.1f", false, QLatin1Char('E'), QLatin1Char('W'));
}

QUrl googleMapsURL(const platform::Location& location)
{
    const double lat = location.latitude;
    const double lon = location.longitude;
    // asprintf writes a decimal point whatever the locale, so the commas can only be separators.
    return QUrl(mapServiceBase() + QString::asprintf("/?q=%.4f,%.4f&ll=%.4f,%.4f", lat, lon, lat, lon),
                QUrl::StrictMode);
}

QUrl googleMapsURLWithTitle(const platform::Location& location, const QString& title)
{
    // The title is escaped so that an "&", "#" or "@" in it cannot be taken for URL syntax, which
    // leaves the "@" before the coordinates as the only bare one. It is joined on outside
    // asprintf, since its percent escapes would be read as conversions in a format string.
    return QUrl(mapServiceBase() + QStringLiteral("/?q=") + stringByURLEncodingCharacters(title)
                    + QString::asprintf("@%.6f,%.6f", location.latitude, location.longitude),
                QUrl::StrictMode);
}

ComparisonResult compareByTimestamp(const platform::Location& location, const platform::Location& other)
{
    if (location.timestamp < other.timestamp)
        return OrderedAscending;
    if (other.timestamp < location.timestamp)
        return OrderedDescending;
    return OrderedSame;
}

ComparisonResult compareByTimestamp(const platform::Location& location, const QVariant& other)
{
    // The cast below is valid only for exactly this type, so the check must come first. Nothing is
    // converted, and an empty QVariant also ends here.
    if (other.metaType() != QMetaType::fromType<platform::Location>())
        return OrderedSame;
    return compareByTimestamp(location, *static_cast<const platform::Location*>(other.constData()));
}

} // namespace MVExtensions
