/*
 * Strips outer spaces, address brackets and one trailing dot, then accepts localhost or a literal
 * loopback address, so "[::1]" passes; no name is looked up.
 */
#include "foundation/LoopbackHost.h"

#include <QHostAddress>

namespace platform {

bool isLoopbackHost(const QString& host)
{
    QString name = host.trimmed();
    if (name.startsWith(u'[') && name.endsWith(u']'))
        name = name.mid(1, name.size() - 2);
    if (name.endsWith(u'.'))
        name.chop(1);
    if (name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(name) && address.isLoopback();
}

} // namespace platform
