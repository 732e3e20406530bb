#ifndef MORVANTIS_COPYLOCALDISPLAYNAME_H
#define MORVANTIS_COPYLOCALDISPLAYNAME_H
/*
 * The product name of a display, as the display itself reports it in the
 * monitor-name descriptor of its EDID.
 *
 * A display id is the id of the kernel's DRM connector that drives the
 * display (the "connector_id" file of /sys/class/drm/card*-<output>).
 *
 * Ownership: the returned string is UTF-8, allocated with malloc, and owned
 * by the caller, who releases it once with MVReleaseDisplayName (or free).
 * NULL means the display has no name: no such connector, no EDID, an EDID
 * that is short or corrupt, or no monitor-name descriptor.
 *
 * Plain C interface; safe to call from any thread.
 */
#include <stddef.h>
#include <stdint.h>

#if defined(MORVANTIS_LIBRARY)
#define MORVANTIS_C_EXPORT __attribute__((visibility("default")))
#else
#define MORVANTIS_C_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The name of display displayID, read under /sys. */
MORVANTIS_C_EXPORT char* CopyLocalDisplayName(uint32_t displayID);

/* As CopyLocalDisplayName, read under sysfsRoot instead of /sys (the folder
 * that holds class/drm/). */
MORVANTIS_C_EXPORT char* MVCopyLocalDisplayNameWithSysfsRoot(uint32_t displayID, const char* sysfsRoot);

/* The monitor name in an EDID: the 128-byte base block must carry the EDID
 * header and a valid checksum; its monitor-name descriptors (tag 0xFC) are
 * joined in order, each up to 13 bytes ending at 0x0A, trailing spaces
 * removed. NULL when there is none. */
MORVANTIS_C_EXPORT char* MVCopyDisplayNameFromEDID(const unsigned char* edid, size_t length);

/* Releases a name returned by the functions above; NULL is allowed. */
MORVANTIS_C_EXPORT void MVReleaseDisplayName(char* name);

#ifdef __cplusplus
}
#endif

#endif
