/*
 * Reads a version text from a property list, turns its first two parts into numbers and sets one
 * flag for 10.7 and one for 10.8. The three questions go through initialize, which fills the
 * shared g_version once, so a caller with a path of its own has to come before them.
 */
#include "grid/HKWOSUtils.h"

#include "foundation/PropertyList.h"

#include <QStringList>
#include <QVariantMap>

#include <limits>
#include <mutex>

namespace {

std::once_flag g_once;
HKWOSUtils::Version g_version;

// The integer at the start of a text, as the classic intValue reads it:
// blanks skipped, an optional sign, the digits up to the first other
// character; 0 without digits; held at the 32-bit limits.
qint32 intValue(const QString& text)
{
    int i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+')))
        negative = text.at(i++) == QLatin1Char('-');
    qint64 value = 0;
    for (; i < text.size() && text.at(i).isDigit() && text.at(i).unicode() < 128; ++i) {
        value = value * 10 + (text.at(i).unicode() - '0');
        // Stopping here keeps the 64-bit value from overflowing on long runs of digits:
        // 99999999999 stops at 9999999999 and is then held at 2147483647.
        if (value > qint64(std::numeric_limits<qint32>::max()) + 1)
            break;
    }
    value = negative ? -value : value;
    return qint32(qBound<qint64>(qint64(std::numeric_limits<qint32>::min()), value, qint64(std::numeric_limits<qint32>::max())));
}

} // namespace

HKWOSUtils::Version HKWOSUtils::readVersionFile(const QString& path)
{
    Version version;
    const QVariant plist = platform::PropertyList::readFile(path);
    const QVariant product = plist.toMap().value(QStringLiteral("ProductVersion"));
    if (product.typeId() == QMetaType::QString)
        version.versionString = product.toString();

    // A null text has no parts, which gives 10 and 0 and so neither flag; "10.8.5" gives 10 and 8.
    const QStringList parts = version.versionString.isNull() ? QStringList() : version.versionString.split(QLatin1Char('.'));
    const qint32 major = parts.isEmpty() ? 10 : intValue(parts.at(0));
    const qint32 minor = parts.size() < 2 ? 0 : intValue(parts.at(1));
    version.usingLion = major == 10 && minor == 7;
    version.usingMountainLion = major == 10 && minor == 8;
    return version;
}

void HKWOSUtils::initialize(const QString& versionFilePath)
{
    // Threads that arrive during the first read wait here until it is done, so g_version can be
    // read afterwards without a lock.
    std::call_once(g_once, [&] { g_version = readVersionFile(versionFilePath); });
}

bool HKWOSUtils::usingLion()
{
    initialize();
    return g_version.usingLion;
}

bool HKWOSUtils::usingMountainLion()
{
    initialize();
    return g_version.usingMountainLion;
}

QString HKWOSUtils::versionString()
{
    initialize();
    return g_version.versionString;
}
