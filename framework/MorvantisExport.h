#pragma once
// Symbol visibility of the Morvantis library: everything that is not marked
// with MORVANTIS_EXPORT stays inside the library.
#if defined(MORVANTIS_LIBRARY)
#define MORVANTIS_EXPORT __attribute__((visibility("default")))
#else
#define MORVANTIS_EXPORT
#endif
