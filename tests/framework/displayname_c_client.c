/* A plain C client of the display-name interface: the header compiles as C
 * and the functions resolve with C linkage. */
#include "framework/CopyLocalDisplayName.h"

#include <string.h>

int mv_c_client_copy_name(uint32_t displayID, const char* sysfsRoot, char* buffer, size_t size)
{
    char* name = MVCopyLocalDisplayNameWithSysfsRoot(displayID, sysfsRoot);
    if (!name)
        return 0;
    strncpy(buffer, name, size - 1);
    buffer[size - 1] = '\0';
    MVReleaseDisplayName(name);
    return 1;
}
