/*
 * Sorts a QVariant by the type it stores, not by what it could convert to, so the string "12" is
 * not a number here.
 */
#pragma once
// Internal to the foundation: what kind of number a QVariant holds.
#include <QVariant>

namespace platform::detail {

inline bool variantIsSignedInteger(const QVariant& v)
{
    switch (v.metaType().id()) {
    // Plain char counts as signed on every platform, whatever the compiler makes of it.
    case QMetaType::Int: case QMetaType::Long: case QMetaType::LongLong: case QMetaType::Short:
    case QMetaType::Char: case QMetaType::SChar:
        return true;
    default:
        return false;
    }
}

inline bool variantIsUnsignedInteger(const QVariant& v)
{
    switch (v.metaType().id()) {
    case QMetaType::UInt: case QMetaType::ULong: case QMetaType::ULongLong: case QMetaType::UShort:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

inline bool variantIsFloating(const QVariant& v)
{
    return v.metaType().id() == QMetaType::Double || v.metaType().id() == QMetaType::Float;
}

// Bool is in none of the three lists, so callers that treat a boolean as a number must test for it
// separately.
inline bool variantIsNumber(const QVariant& v)
{
    return variantIsSignedInteger(v) || variantIsUnsignedInteger(v) || variantIsFloating(v);
}

} // namespace platform::detail
