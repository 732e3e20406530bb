#pragma once
// Property lists (XML and binary) read and written with libplist, as
// QVariant trees: dict -> QVariantMap, array -> QVariantList, string -> QString,
// integer -> qint64 (unsigned values that do not fit stay quint64),
// real -> double, boolean -> bool, data -> QByteArray, date -> QDateTime (UTC).
#include <QVariant>
#include <QString>
#include <QByteArray>

namespace platform::PropertyList {

// An invalid QVariant when the file cannot be read or parsed; errorText (when
// given) then says why.
QVariant readFile(const QString& path, QString* errorText = nullptr);
QVariant readData(const QByteArray& data, QString* errorText = nullptr);
QByteArray toXmlData(const QVariant& value);
bool writeXmlFile(const QVariant& value, const QString& path, QString* errorText = nullptr);

} // namespace platform::PropertyList
