/*
 * Formats a list of variants by a printf-like string. StringWithFormatList scans the format once
 * from left to right, gathers each directive's flags, width and precision in a Directive, picks
 * its argument and passes both to formatOne. That converts the argument to the kind of value the
 * conversion letter wants, so a mismatched type is coerced. Only finite real numbers go through
 * C's snprintf, as magnitudes; signs, prefixes and padding are added here.
 */
#include "foundation/StringWithFormat.h"

#include "foundation/VariantKinds.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>
#include <QTimeZone>

#include <clocale>
#include <cmath>
#include <cstdio>

#include <locale.h>

namespace platform {

namespace {

using detail::variantIsFloating;
using detail::variantIsSignedInteger;
using detail::variantIsUnsignedInteger;

// A non-negative real number as C's printf writes it in the "C" locale (the
// rounding of exact ties included), whatever the process locale is.
QString cFormat(double value, char conversion, int precision, bool alternate)
{
    // Made once and kept for the life of the process. uselocale switches the calling thread alone,
    // so other threads keep their locale; if newlocale failed, the current locale is used.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    char directive[8] = {'%', 0};
    // The longest directive built is "%#.*f" with its terminator, six of the eight bytes.
    int n = 1;
    if (alternate)
        directive[n++] = '#';
    directive[n++] = '.';
    directive[n++] = '*';
    directive[n++] = conversion;
    directive[n] = 0;
    const locale_t previous = cLocale ? uselocale(cLocale) : locale_t(0);
    char buffer[512];
    const int length = std::snprintf(buffer, sizeof buffer, directive, precision, value);
    if (cLocale)
        uselocale(previous);
    if (length < 0)
        return QString();
    if (size_t(length) < sizeof buffer)
        return QString::fromLatin1(buffer, length);
    // snprintf returned the full length needed, without the terminator, so a second pass fits
    // exactly. 1e308 with "%.340f" needs 650 characters and comes this way.
    QByteArray large(length + 1, Qt::Uninitialized);
    if (cLocale)
        uselocale(cLocale);
    std::snprintf(large.data(), size_t(large.size()), directive, precision, value);
    if (cLocale)
        uselocale(previous);
    return QString::fromLatin1(large.constData(), length);
}

QString shortestNumber(double d)
{
    if (std::isnan(d))
        return QStringLiteral("nan");
    if (std::isinf(d))
        return d < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    // The fewest digits that read back as the same double: 0.1 gives "0.1".
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

// The text "%@" gives for a value.
QString objectDescription(const QVariant& v)
{
    if (!v.isValid())
        return QStringLiteral("(null)");
    // Error's type id is not a compile-time constant, so it cannot be a case of the switch below.
    if (v.metaType() == QMetaType::fromType<Error>())
        return v.value<Error>().localizedDescription();
    switch (v.metaType().id()) {
    case QMetaType::QString:
        return v.toString();
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::QUrl:
        return v.toUrl().toString();
    case QMetaType::QByteArray:
        return QString::fromUtf8(v.toByteArray());
    case QMetaType::QDateTime:
        // The text ends in a literal +0000, which holds only because the time is converted to UTC
        // first.
        return v.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss '+0000'"));
    case QMetaType::QStringList:
        return v.toStringList().join(QStringLiteral(", "));
    case QMetaType::QVariantList: {
        QStringList parts;
        // Nested lists run together: (1, (2, 3)) gives "1, 2, 3".
        for (const QVariant& item : v.toList())
            parts << objectDescription(item);
        return parts.join(QStringLiteral(", "));
    }
    default:
        break;
    }
    if (variantIsFloating(v))
        return shortestNumber(v.toDouble());
    if (variantIsSignedInteger(v))
        return QString::number(v.toLongLong());
    if (variantIsUnsignedInteger(v))
        return QString::number(v.toULongLong());
    if (v.canConvert<QString>())
        return v.toString();
    return QString::fromLatin1(v.typeName());
}

qint64 signedValue(const QVariant& v)
{
    if (variantIsFloating(v))
        return qint64(v.toDouble());
    if (variantIsUnsignedInteger(v))
        return qint64(v.toULongLong());
    if (v.metaType().id() == QMetaType::QString) {
        bool ok = false;
        // Tried as an integer first, since a double would lose digits of large 64-bit values.
        // "12.7" fails here and becomes 12 through the double; text that is no number gives 0.
        qint64 i = v.toString().trimmed().toLongLong(&ok);
        if (ok)
            return i;
        return qint64(v.toString().trimmed().toDouble());
    }
    return v.toLongLong();
}

quint64 unsignedValue(const QVariant& v)
{
    if (variantIsUnsignedInteger(v))
        return v.toULongLong();
    // Negative values wrap as in C: -1 under "%u" gives 18446744073709551615.
    return quint64(signedValue(v));
}

double doubleValue(const QVariant& v)
{
    if (v.metaType().id() == QMetaType::QString)
        return v.toString().trimmed().toDouble();
    return v.toDouble();
}

// One parsed directive. A width or precision of -1 means none was written, which differs from a
// precision of 0.
struct Directive {
    bool leftAlign = false;
    bool plus = false;
    bool space = false;
    bool zero = false;
    bool alternate = false;
    int width = -1;
    int precision = -1;
    QChar conversion;
};

QString pad(const QString& text, const Directive& d)
{
    // Also covers the absent width of -1. Text longer than the width is never cut.
    if (d.width <= text.size())
        return text;
    return d.leftAlign ? text.leftJustified(d.width, u' ') : text.rightJustified(d.width, u' ');
}

// A number: sign and digits, padded as the flags say.
QString padNumber(bool negative, QString digits, const Directive& d, const QString& prefix = QString())
{
    QString sign = negative ? QStringLiteral("-") : d.plus ? QStringLiteral("+") : d.space ? QStringLiteral(" ") : QString();
    sign += prefix;
    // Zeros go between the sign or prefix and the digits: "%05d" of -42 has room for four digits
    // and gives "-0042". The '-' flag overrides '0'.
    if (d.zero && !d.leftAlign && d.width > 0) {
        const int room = d.width - int(sign.size());
        if (room > digits.size())
            digits = digits.rightJustified(room, u'0');
        return sign + digits;
    }
    return pad(sign + digits, d);
}

QString formatOne(const Directive& d, const QVariant& arg)
{
    const char16_t c = d.conversion.unicode();
    switch (c) {
    case u'@':
    case u's': {
        QString text = objectDescription(arg);
        // Precision is a maximum length here, counted in UTF-16 units.
        if (d.precision >= 0 && text.size() > d.precision)
            text.truncate(d.precision);
        return pad(text, d);
    }
    case u'c':
        return pad(QString(QChar(char16_t(unsignedValue(arg)))), d);
    case u'd':
    case u'i': {
        const qint64 v = signedValue(arg);
        // Magnitude without overflow for the smallest value.
        const quint64 magnitude = v < 0 ? quint64(0) - quint64(v) : quint64(v);
        QString digits = QString::number(magnitude);
        if (d.precision >= 0) {
            // As in C, zero with a precision of zero has no digits; a sign or padding can still
            // appear.
            if (d.precision == 0 && v == 0)
                digits.clear();
            digits = digits.rightJustified(d.precision, u'0');
        }
        Directive dd = d;
        // A precision turns the '0' flag off, so "%08.3d" of 5 is "005" after five spaces.
        if (d.precision >= 0)
            dd.zero = false;
        return padNumber(v < 0, digits, dd);
    }
    case u'u':
    case u'x':
    case u'X':
    case u'o': {
        const quint64 v = unsignedValue(arg);
        const int base = c == u'u' ? 10 : c == u'o' ? 8 : 16;
        QString digits = QString::number(v, base);
        if (c == u'X')
            digits = digits.toUpper();
        if (d.precision >= 0)
            digits = digits.rightJustified(d.precision, u'0');
        QString prefix;
        // Zero gets no prefix, and "%u" has none to get.
        if (d.alternate && v != 0)
            prefix = c == u'x' ? QStringLiteral("0x") : c == u'X' ? QStringLiteral("0X") : c == u'o' ? QStringLiteral("0") : QString();
        Directive dd = d;
        // These flags belong to signed conversions; padNumber would otherwise print a plus or a
        // space.
        dd.plus = dd.space = false;
        return padNumber(false, digits, dd, prefix);
    }
    case u'f':
    case u'F':
    case u'e':
    case u'E':
    case u'g':
    case u'G': {
        const double v = doubleValue(arg);
        const int precision = d.precision >= 0 ? d.precision : 6;
        // signbit also sees the sign of -0.0, which a comparison with zero would miss. A NaN shows
        // no sign.
        const bool negative = std::signbit(v) && !std::isnan(v);
        QString digits;
        if (std::isnan(v))
            digits = QStringLiteral("nan");
        else if (std::isinf(v))
            digits = QStringLiteral("inf");
        else
            digits = cFormat(std::fabs(v), char(c), std::min(precision, 340), d.alternate);
        // "-0.00" stays as C writes it.
        Directive dd = d;
        // Zero padding would give "00inf"; "%05f" of infinity is padded with spaces instead.
        if (std::isnan(v) || std::isinf(v))
            dd.zero = false;
        return padNumber(negative, digits, dd);
    }
    default:
        return QString();
    }
}

bool isLengthModifier(QChar ch)
{
    // Modifiers are skipped without effect, since integers are read from the variant as 64 bits:
    // "%d" and "%lld" print the same.
    return ch == u'h' || ch == u'l' || ch == u'q' || ch == u'L' || ch == u'z' || ch == u't' || ch == u'j';
}

bool isConversion(QChar ch)
{
    // Keep this set in step with formatOne's switch: a letter without a case there would use up an
    // argument and print nothing.
    static const QString conversions = QStringLiteral("@sdiuxXocfFeEgG");
    return conversions.contains(ch);
}

} // namespace

QString StringWithFormatList(const QString& format, const QVariantList& arguments)
{
    QString out;
    out.reserve(format.size() + 16 * arguments.size());
    qsizetype next = 0;   // index of the next argument for directives without a position
    const qsizetype n = format.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar ch = format[i];
        if (ch != u'%') {
            out += ch;
            ++i;
            continue;
        }
        const qsizetype start = i;
        ++i;
        if (i < n && format[i] == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        Directive d;
        // Position "N$".
        qsizetype position = -1;
        {
            // Reads ahead with j and moves i only if a '$' follows, so the digits of "%12d" are
            // read again as a width. Positions count from 1, so 0 is refused.
            qsizetype j = i;
            qsizetype value = 0;
            while (j < n && format[j].isDigit() && j - i < 4)
                value = value * 10 + format[j++].digitValue();
            if (j > i && j < n && format[j] == u'$' && value > 0) {
                position = value - 1;
                i = j + 1;
            }
        }
        // Flags.
        while (i < n) {
            const QChar f = format[i];
            if (f == u'-') d.leftAlign = true;
            else if (f == u'+') d.plus = true;
            else if (f == u' ') d.space = true;
            else if (f == u'0') d.zero = true;
            else if (f == u'#') d.alternate = true;
            else if (f == u'\'') { /* grouping: not used */ }
            else break;
            ++i;
        }
        // Width and precision (at most four digits each).
        {
            qsizetype j = i;
            int value = 0;
            // The limit keeps the value at 9999 or less. A fifth digit makes the directive
            // malformed.
            while (j < n && format[j].isDigit() && j - i < 4)
                value = value * 10 + format[j++].digitValue();
            if (j > i)
                d.width = value;
            i = j;
        }
        if (i < n && format[i] == u'.') {
            ++i;
            qsizetype j = i;
            int value = 0;
            while (j < n && format[j].isDigit() && j - i < 4)
                value = value * 10 + format[j++].digitValue();
            // A '.' without digits means precision 0, as in C.
            d.precision = value;
            i = j;
        }
        while (i < n && isLengthModifier(format[i]))
            ++i;
        // i stays on the offending character, which is then scanned as ordinary text or as the
        // start of a new directive.
        if (i >= n || !isConversion(format[i])) {
            // Malformed: copied as it stands.
            out += format.mid(start, i - start);
            continue;
        }
        d.conversion = format[i];
        ++i;
        // A positional directive does not advance next: in "%2$@ %@" the second one takes the
        // first argument.
        const qsizetype index = position >= 0 ? position : next++;
        if (index < arguments.size())
            out += formatOne(d, arguments.at(index));
    }
    return out;
}

} // namespace platform
