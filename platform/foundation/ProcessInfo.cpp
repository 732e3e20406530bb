/*
 * Thin wrappers over Qt: a fresh random UUID per call, and the system's product name.
 */
#include "foundation/ProcessInfo.h"

#include <QSysInfo>
#include <QUuid>

namespace platform::ProcessInfo {

QString globallyUniqueString()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString operatingSystemVersionString()
{
    return QSysInfo::prettyProductName();
}

} // namespace platform::ProcessInfo
