/*
 * Converts between property list bytes and QVariant trees, with libplist's node tree as the stage
 * in between. Reading parses the bytes into nodes and copies them recursively into variants;
 * writing builds nodes from the variant, serializes them to XML and, for a file, saves that text.
 * Failure travels upwards: an invalid QVariant or a null node at any depth discards the whole
 * result, so callers never get a partial tree. The calls share no state, and each one frees the
 * node tree it made.
 */
#include "foundation/PropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QTimeZone>

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>

namespace platform::PropertyList {

namespace {

// libplist counts dates in seconds from 2001-01-01 00:00:00 UTC.
constexpr qint64 ReferenceDateOffset = 978307200;

// plist_free releases a node with all its children, so a PlistPtr may only own a root, never a
// node that still hangs in a tree.
struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

void setError(QString* errorText, const QString& text)
{
    if (errorText)
        *errorText = text;
}

// libplist 2.2 keeps every integer as 64 unsigned bits and remembers only
// internally whether it was written as a negative number. Values above
// INT64_MAX are therefore told apart by how libplist writes them back.
QVariant integerValue(plist_t node)
{
    uint64_t raw = 0;
    plist_get_uint_val(node, &raw);
    // Up to INT64_MAX the signed and unsigned readings agree. Above it, -1 and
    // 18446744073709551615 have the same 64 bits, and only the written text tells them apart.
    if (raw <= uint64_t(std::numeric_limits<qint64>::max()))
        return QVariant::fromValue(qint64(raw));
    // The node still belongs to its own tree, so a copy goes into the array; release() hands it
    // over, since the array frees its items.
    PlistPtr copy(plist_copy(node));
    PlistPtr array(plist_new_array());
    plist_array_append_item(array.get(), copy.release());
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(array.get(), &xml, &length);
    const bool negative = xml && QByteArray(xml, int(length)).contains("<integer>-");
    if (xml)
        plist_to_xml_free(xml);
    if (negative)
        return QVariant::fromValue(qint64(raw));
    return QVariant::fromValue(quint64(raw));
}

// Copies a node and everything below it. The root has depth 0, so level 512 is still converted and
// level 513 fails the whole read, which bounds the recursion.
QVariant toVariant(plist_t node, int depth)
{
    if (!node || depth > 512)
        return QVariant();
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return QVariant(b != 0);
    }
    case PLIST_UINT:
        return integerValue(node);
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return QVariant(d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        char* s = nullptr;
        if (plist_get_node_type(node) == PLIST_STRING)
            plist_get_string_val(node, &s);
        else
            plist_get_key_val(node, &s);
        QString text = s ? QString::fromUtf8(s) : QString(QLatin1String(""));
        // libplist returns an allocated copy of the text, which the caller must free; the same
        // holds for the data bytes below.
        std::free(s);
        return QVariant(text);
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        QByteArray data(bytes ? bytes : "", bytes ? qsizetype(length) : 0);
        std::free(bytes);
        return QVariant(data);
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // Shifts to the Unix epoch and drops what is below a millisecond: sec 0 with usec 500000
        // gives 978307200500.
        const qint64 ms = (qint64(sec) + ReferenceDateOffset) * 1000 + usec / 1000;
        return QVariant(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()));
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t n = plist_array_get_size(node);
        list.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            // The item is borrowed from the array and must not be freed here.
            QVariant v = toVariant(plist_array_get_item(node, i), depth + 1);
            if (!v.isValid())
                return QVariant();
            list.append(v);
        }
        return QVariant(list);
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            // The key is an allocated copy, freed on each path, while the value stays owned by the
            // dictionary. A null value marks the end.
            plist_dict_next_item(node, it, &key, &value);
            if (!value) {
                std::free(key);
                break;
            }
            QVariant v = toVariant(value, depth + 1);
            const QString k = QString::fromUtf8(key ? key : "");
            std::free(key);
            if (!v.isValid()) {
                // The iterator is allocated too, so this early return has to free it just as the
                // normal exit does.
                std::free(it);
                return QVariant();
            }
            map.insert(k, v);
        }
        std::free(it);
        return QVariant(map);
    }
    case PLIST_UID: {
        uint64_t uid = 0;
        plist_get_uid_val(node, &uid);
        // A UID becomes a plain number; written again, it comes out as an integer, not as a UID.
        return QVariant::fromValue(quint64(uid));
    }
    default:
        return QVariant();
    }
}

// Returns a new node that the caller owns, or null for an unsupported type, an invalid value or
// nesting beyond 512. Once attached, a child belongs to its container.
plist_t fromVariant(const QVariant& value, int depth)
{
    if (depth > 512)
        return nullptr;
    const int type = value.metaType().id();
    switch (type) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        // The cast keeps the bit pattern, so -5 is passed as 2^64 - 5 and written as -5 again.
        return plist_new_uint(uint64_t(value.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar: {
        // libplist 2.2 writes every new integer as signed: larger unsigned
        // values would come back negative, so they are refused.
        const quint64 u = value.toULongLong();
        if (u > quint64(std::numeric_limits<qint64>::max()))
            return nullptr;
        return plist_new_uint(uint64_t(u));
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QString:
    case QMetaType::QUrl:
        return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::QByteArray: {
        const QByteArray data = value.toByteArray();
        return plist_new_data(data.constData(), uint64_t(data.size()));
    }
    case QMetaType::QDateTime: {
        const qint64 ms = value.toDateTime().toMSecsSinceEpoch() - ReferenceDateOffset * 1000;
        qint64 sec = ms / 1000;
        qint64 rest = ms % 1000;
        // Division truncates towards zero, but the fraction must not be negative. For -1500 ms,
        // sec is -1 and rest -500; the correction gives -2 and 500, that is -2 s plus 500000
        // microseconds.
        if (rest < 0) {
            rest += 1000;
            --sec;
        }
        return plist_new_date(int32_t(sec), int32_t(rest * 1000));
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        plist_t array = plist_new_array();
        for (const QVariant& item : value.toList()) {
            plist_t child = fromVariant(item, depth + 1);
            if (!child) {
                // Also frees the children attached so far.
                plist_free(array);
                return nullptr;
            }
            plist_array_append_item(array, child);
        }
        return array;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        plist_t dict = plist_new_dict();
        // Going through a map sorts the keys, so a hash too is written in a stable order.
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            plist_t child = fromVariant(it.value(), depth + 1);
            if (!child) {
                plist_free(dict);
                return nullptr;
            }
            plist_dict_set_item(dict, it.key().toUtf8().constData(), child);
        }
        return dict;
    }
    default:
        return nullptr;
    }
}

} // namespace

QVariant readData(const QByteArray& data, QString* errorText)
{
    if (data.isEmpty()) {
        setError(errorText, QStringLiteral("The property list is empty."));
        return QVariant();
    }
    // libplist takes lengths as 32 bits; without this test the cast below would cut a larger size
    // short.
    if (quint64(data.size()) > std::numeric_limits<uint32_t>::max()) {
        setError(errorText, QStringLiteral("The property list is too large."));
        return QVariant();
    }
    plist_t root = nullptr;
    const uint32_t length = uint32_t(data.size());
    if (plist_is_binary(data.constData(), length))
        plist_from_bin(data.constData(), length, &root);
    else
        plist_from_xml(data.constData(), length, &root);
    PlistPtr owner(root);
    if (!root) {
        setError(errorText, QStringLiteral("The data is not a property list."));
        return QVariant();
    }
    // The variants hold copies, so they outlive the nodes that owner frees on return.
    QVariant result = toVariant(root, 0);
    if (!result.isValid())
        setError(errorText, QStringLiteral("The property list holds a value of an unknown kind."));
    return result;
}

QVariant readFile(const QString& path, QString* errorText)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(errorText, QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()));
        return QVariant();
    }
    const QByteArray data = file.readAll();
    QString why;
    // The reason is collected separately so that the path can be put before it. On success
    // errorText is left untouched.
    QVariant result = readData(data, &why);
    if (!result.isValid())
        setError(errorText, QStringLiteral("%1: %2").arg(path, why));
    return result;
}

// An empty result means failure, which writeXmlFile relies on.
QByteArray toXmlData(const QVariant& value)
{
    PlistPtr root(fromVariant(value, 0));
    if (!root)
        return QByteArray();
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    if (!xml)
        return QByteArray();
    QByteArray result(xml, qsizetype(length));
    plist_to_xml_free(xml);
    return result;
}

bool writeXmlFile(const QVariant& value, const QString& path, QString* errorText)
{
    const QByteArray xml = toXmlData(value);
    if (xml.isEmpty()) {
        setError(errorText, QStringLiteral("The value cannot be written as a property list."));
        return false;
    }
    QSaveFile file(path);
    // The steps run in order and stop at the first failure. QSaveFile writes to a temporary file
    // and replaces the target only in commit(), so a failed write leaves an existing file as it
    // was.
    if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size() || !file.commit()) {
        setError(errorText, QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

} // namespace platform::PropertyList
