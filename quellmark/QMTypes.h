#pragma once
// Scalar types of the photo-service client.
#include <cstdint>

// A size code, larger for a larger image. How the codes map onto the
// service's own sizes (the url_* extras):
//
//   code  use                      service size (first one present wins)
//   1     grid thumbnail           url_t (100 px), url_q (150 px square), url_s (240 px), url_sq (75 px square)
//   2     zoomed grid              url_n (320 px), url_w (400 px), url_m (500 px)
//   3     zoomed grid, Quick Look  url_z (640 px), url_m (500 px)
//   4     large preview            url_c (800 px)
//   5     download                 url_l (1024 px)
//   6     larger than download     url_o (original), then url_6k ... url_k, url_h (largest first)
//
// A code with none of its sizes present has no link. The largest available
// link is the original (url_o) when the service gives it, otherwise the
// present size with the most pixels (by its width and height, else by the
// service size's nominal edge); its conceptual size is the code of that
// service size, so asking linkForConceptualSize for it gives a link again.
using QMConceptualSize = std::int32_t;

constexpr QMConceptualSize QMConceptualSizeThumbnail = 1;
constexpr QMConceptualSize QMConceptualSizeSmall = 2;
constexpr QMConceptualSize QMConceptualSizeMedium = 3;
constexpr QMConceptualSize QMConceptualSizeLargePreview = 4;
constexpr QMConceptualSize QMConceptualSizeLarge = 5;
constexpr QMConceptualSize QMConceptualSizeOriginal = 6;

// The service's licence codes ("license" of a photo).
using QMLicenseIdentifier = std::int32_t;

constexpr QMLicenseIdentifier QMLicenseAllRightsReserved = 0;
constexpr QMLicenseIdentifier QMLicenseAttributionNonCommercialShareAlike = 1; // CC BY-NC-SA
constexpr QMLicenseIdentifier QMLicenseAttributionNonCommercial = 2;           // CC BY-NC
constexpr QMLicenseIdentifier QMLicenseAttributionNonCommercialNoDerivs = 3;   // CC BY-NC-ND
constexpr QMLicenseIdentifier QMLicenseAttribution = 4;                        // CC BY
constexpr QMLicenseIdentifier QMLicenseAttributionShareAlike = 5;              // CC BY-SA
constexpr QMLicenseIdentifier QMLicenseAttributionNoDerivs = 6;                // CC BY-ND
constexpr QMLicenseIdentifier QMLicenseNoKnownCopyrightRestrictions = 7;
constexpr QMLicenseIdentifier QMLicenseUnitedStatesGovernmentWork = 8;
