/*
 * Reads a count out of a loosely typed value and joins it to the right word. A value first passes
 * through integerValue(), which takes the leading digits of a string and cuts a floating-point
 * number toward zero; transformedValue() then picks the singular or the plural format. The two
 * words can be replaced while the transformer is in use, so their accessors share one mutex.
 */
#include "preferences/PLPluralisingValueTransformer.h"

#include <memory>
#include <cmath>
#include <limits>
#include <optional>

#include "foundation/Bundle.h"
#include "foundation/StringWithFormat.h"

namespace {

// A string's integer reading as the classic string type gives it: leading
// white space, an optional sign, then decimal digits as far as they go;
// anything else reads 0. Out-of-range values stop at the limits.
qint64 integerValueOfString(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    qint64 value = 0;
    for (; i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'); ++i) {
        const int digit = text.at(i).unicode() - '0';
        // The test runs before the multiplication, so value * 10 + digit cannot overflow. The
        // maximum is 9223372036854775807: with value at 922337203685477580, a digit 7 passes,
        // while an 8 gives the bound 922337203685477579 and stops at the limit.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

// The value's integer reading, or none for a value that has none.
std::optional<qint64> integerValue(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return integerValueOfString(value.toString());
    case QMetaType::QByteArray:
        return integerValueOfString(QString::fromUtf8(value.toByteArray()));
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        if (std::isnan(d))
            return 0;
        // Casting a double outside the range of qint64 is undefined, so anything from 9.2e18 up, a
        // little below 2^63, goes to the limit, infinity included.
        if (d >= 9.2e18)
            return std::numeric_limits<qint64>::max();
        if (d <= -9.2e18)
            return std::numeric_limits<qint64>::min();
        return static_cast<qint64>(d);   // towards zero
    }
    default:
        return std::nullopt;
    }
}

} // namespace

PLPluralisingValueTransformer::PLPluralisingValueTransformer(const QString& singularText, const QString& pluralText)
    : singularText_(singularText)
    , pluralText_(pluralText)
{
}

// Takes no lock itself: singularText() and pluralText() each lock mutex_, which is not recursive,
// so holding it here would lock it twice on one thread.
QVariant PLPluralisingValueTransformer::transformedValue(const QVariant& value) const
{
    const std::optional<qint64> n = integerValue(value);
    if (!n)
        return value;
    // 1.9 is cut to 1 and gets the singular too, while 0 and -1 get the plural.
    if (*n == 1)
        return platform::StringWithFormat(QStringLiteral("1 %@"), singularText());
    return platform::StringWithFormat(platform::LocalizedString(QStringLiteral("%d %@")), *n, pluralText());
}

QString PLPluralisingValueTransformer::singularText() const
{
    std::lock_guard lock(mutex_);
    return singularText_;
}

void PLPluralisingValueTransformer::setSingularText(const QString& text)
{
    std::lock_guard lock(mutex_);
    singularText_ = text;
}

QString PLPluralisingValueTransformer::pluralText() const
{
    std::lock_guard lock(mutex_);
    return pluralText_;
}

void PLPluralisingValueTransformer::setPluralText(const QString& text)
{
    std::lock_guard lock(mutex_);
    pluralText_ = text;
}

void PLPluralisingValueTransformer::registerNamedTransformers()
{
    using platform::LocalizedString;
    // The words are looked up once, here, and stay in the instance until a setter replaces them;
    // the "%d %@" format is looked up at each conversion.
    platform::ValueTransformer::setValueTransformer(
        std::make_shared<PLPluralisingValueTransformer>(LocalizedString(QStringLiteral("Download")),
                                                        LocalizedString(QStringLiteral("Downloads"))),
        QStringLiteral("PLDownloadPluraliser"));
    platform::ValueTransformer::setValueTransformer(
        std::make_shared<PLPluralisingValueTransformer>(LocalizedString(QStringLiteral("Photo")),
                                                        LocalizedString(QStringLiteral("Photos"))),
        QStringLiteral("PLPhotoPluraliser"));
}
