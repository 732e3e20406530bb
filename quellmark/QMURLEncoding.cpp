/*
 * Percent-encodes text with Qt, whose pure ASCII output survives the Latin-1 conversion.
 */
#include "quellmark/QMURLEncoding.h"
#include <QUrl>

QString URLEncodedString(const QString& string)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(string));
}
