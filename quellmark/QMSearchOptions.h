#pragma once
// The option keys of QMPhotoSearch::searchWithOptions and their values.
// The dictionary is a QVariantMap; each key below is the option's name.
#include <QString>

// The term, already percent-encoded (URLEncodedString): free text or tags.
// It goes into the request as it stands.
inline const QString QMPhotoSearchText = QStringLiteral("QMPhotoSearchText");
inline const QString QMPhotoSearchTags = QStringLiteral("QMPhotoSearchTags");

// One of the three sort fields below (a string). Relevance has no direction.
inline const QString QMPhotoSearchSortField = QStringLiteral("QMPhotoSearchSortField");
inline const QString QMPhotoSearchSortFieldRelevance = QStringLiteral("relevance");
inline const QString QMPhotoSearchSortFieldInterestingness = QStringLiteral("interestingness");
inline const QString QMPhotoSearchSortFieldDatePosted = QStringLiteral("date-posted");

// A number: 1 (QMPhotoSearchSortDirectionDescending, the default) or 0 (ascending).
inline const QString QMPhotoSearchSortDirection = QStringLiteral("QMPhotoSearchSortDirection");
constexpr int QMPhotoSearchSortDirectionAscending = 0;
constexpr int QMPhotoSearchSortDirectionDescending = 1;

// A list of the extras fields below (a QStringList or a list of strings).
inline const QString QMPhotoSearchExtras = QStringLiteral("QMPhotoSearchExtras");
inline const QString QMPhotoSearchExtrasFieldSizeLinks = QStringLiteral("url_sq,url_t,url_s,url_q,url_m,url_n,url_z,url_c,url_l,url_o");
inline const QString QMPhotoSearchExtrasFieldLicense = QStringLiteral("license");
inline const QString QMPhotoSearchExtrasFieldOwnerName = QStringLiteral("owner_name");
inline const QString QMPhotoSearchExtrasFieldUsage = QStringLiteral("usage");
inline const QString QMPhotoSearchExtrasFieldViews = QStringLiteral("views");

inline const QString QMPhotoSearchMediaType = QStringLiteral("QMPhotoSearchMediaType");
inline const QString QMPhotoSearchMediaTypePhotos = QStringLiteral("photos");

// Numbers: the page size (at most 500; 0 leaves it to the service, whose
// default is 100) and the page, counted from 1.
inline const QString QMPhotoSearchResultSetSizeLimit = QStringLiteral("QMPhotoSearchResultSetSizeLimit");
inline const QString QMPhotoSearchStartPage = QStringLiteral("QMPhotoSearchStartPage");

// Licence numbers (QMLicenseIdentifier), joined by commas: "4,5,7".
inline const QString QMPhotoSearchLicense = QStringLiteral("QMPhotoSearchLicense");
