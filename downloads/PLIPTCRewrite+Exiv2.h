#pragma once
// The entry of the exiv2 module (lib/libPelorinIPTC.so): the rewrite of a
// whole file, or of a JPEG's head alone, as PLIPTCRewrite::rewriteJPEG
// describes it. Writes the rewritten bytes (the input itself when it lacked
// nothing) and answers true, or answers false when the input is not a JPEG
// that exiv2 can read and write. Never throws; callable from any thread.
#include "downloads/PLIPTCRewrite.h"

#define PL_IPTC_EXPORT __attribute__((visibility("default")))

extern "C" PL_IPTC_EXPORT bool PLIPTCRewriteWithExiv2(const QByteArray& file, const PLIPTCRewrite::Fields& fields,
                                                      QByteArray* result);
