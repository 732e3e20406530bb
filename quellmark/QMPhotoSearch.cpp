/*
 * Turns a map of search options into a photo search request and hands the resulting page to the
 * delegate. The option helpers normalise loosely typed values, and searchParameters joins them
 * into one list that serves both the readable query and the real request. searchWithOptions either
 * sends that request, whose reply goes through finishRequest to deliver, or schedules deliver
 * itself when there is nothing to send. generation_ is raised by each search, so a late outcome of
 * an earlier one is ignored.
 */
#include "quellmark/QMPhotoSearch.h"

#include "quellmark/QMJSONValues.h"
#include "quellmark/QMServiceRequest.h"

#include <QNetworkReply>
#include <QTimer>
#include <QVariantList>

namespace {

QString stringOption(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return {};
    return value.toString();
}

// Lists come as QStringList, QVariantList or one comma-separated string.
QStringList listOption(const QVariant& value)
{
    QStringList items;
    if (value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList) {
        // An entry of a list may itself hold commas: the list "a,b", "c" gives three items.
        for (const QVariant& item : value.toList())
            items.append(item.toString().split(QLatin1Char(','), Qt::SkipEmptyParts));
    } else if (value.isValid()) {
        items = value.toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    }
    for (QString& item : items)
        item = item.trimmed();
    // Runs after trimming, because a blank item as in "a, ,b" is not empty until then and passes
    // SkipEmptyParts.
    items.removeAll(QString());
    return items;
}

// Keeps "not given" apart from 0, so each caller picks its own default. Text that is no number
// counts as not given.
std::optional<qint64> integerOption(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    bool ok = false;
    const qint64 n = value.toLongLong(&ok);
    if (ok)
        return n;
    return std::nullopt;
}

QString sortParameter(const QVariantMap& options)
{
    const QString field = stringOption(options.value(QMPhotoSearchSortField));
    if (field.isEmpty())
        return {};
    // Relevance has no direction, so it is sent without a suffix.
    if (field == QMPhotoSearchSortFieldRelevance)
        return field;
    if (field != QMPhotoSearchSortFieldInterestingness && field != QMPhotoSearchSortFieldDatePosted) {
        // The service's own values pass as they are.
        static const QStringList serviceValues{
            QStringLiteral("date-posted-asc"),     QStringLiteral("date-posted-desc"),
            QStringLiteral("date-taken-asc"),      QStringLiteral("date-taken-desc"),
            QStringLiteral("interestingness-desc"), QStringLiteral("interestingness-asc"),
        };
        // An unknown field yields an empty string, and searchParameters then sends no sort at all.
        return serviceValues.contains(field) ? field : QString();
    }
    const auto direction = integerOption(options.value(QMPhotoSearchSortDirection));
    // A missing or unreadable direction means descending.
    const bool ascending = direction && *direction == QMPhotoSearchSortDirectionAscending;
    return field + (ascending ? QStringLiteral("-asc") : QStringLiteral("-desc"));
}

constexpr qint64 kDefaultPerPage = 100;
constexpr qint64 kMaximumPerPage = 500;

// 0 for a page size of 0 or less: the request then leaves the page size to
// the service (its default of 100), and the answer's own page size counts.
qint64 perPageOption(const QVariantMap& options)
{
    const qint64 n = integerOption(options.value(QMPhotoSearchResultSetSizeLimit)).value_or(kDefaultPerPage);
    // A missing limit gives 100, 900 gives 500, and -5 gives 0.
    return std::clamp<qint64>(n, 0, kMaximumPerPage);
}

qint64 pageOption(const QVariantMap& options)
{
    // Far beyond any result set; keeps the page arithmetic within range.
    constexpr qint64 kLargestPage = 1'000'000;
    // Pages count from 1, so 0 and negative numbers become 1. At the upper bound, (page - 1) *
    // perPage is at most 999,999 * 500 = 499,999,500, far from overflow.
    return std::clamp<qint64>(integerOption(options.value(QMPhotoSearchStartPage)).value_or(1), 1, kLargestPage);
}

// Values are ready for the URL when they leave here: free text is percent-encoded, and numbers
// need no encoding. Options that are empty are left out, except for the page, which is sent with
// each request.
QList<QPair<QByteArray, QByteArray>> searchParameters(const QVariantMap& options)
{
    using QMServiceRequest::encodedQueryValue;
    QList<QPair<QByteArray, QByteArray>> parameters;
    const QString tags = stringOption(options.value(QMPhotoSearchTags));
    const QString text = stringOption(options.value(QMPhotoSearchText));
    if (!text.isEmpty())
        parameters.append({"text", encodedQueryValue(text)});
    if (!tags.isEmpty())
        parameters.append({"tags", encodedQueryValue(tags)});
    const QString sort = sortParameter(options);
    if (!sort.isEmpty())
        parameters.append({"sort", encodedQueryValue(sort)});
    const QStringList extras = listOption(options.value(QMPhotoSearchExtras));
    if (!extras.isEmpty())
        parameters.append({"extras", encodedQueryValue(extras.join(QLatin1Char(',')))});
    const QString media = stringOption(options.value(QMPhotoSearchMediaType));
    if (!media.isEmpty())
        parameters.append({"media", encodedQueryValue(media)});
    QStringList licenses;
    for (const QString& item : listOption(options.value(QMPhotoSearchLicense))) {
        bool ok = false;
        // Items that are not plain unsigned numbers are dropped: "4, 5,x" becomes "4,5". What
        // remains is digits and commas, so it is appended without encoding.
        const uint code = item.toUInt(&ok);
        if (ok)
            licenses.append(QString::number(code));
    }
    if (!licenses.isEmpty())
        parameters.append({"license", licenses.join(QLatin1Char(',')).toLatin1()});
    if (const qint64 perPage = perPageOption(options); perPage > 0)
        parameters.append({"per_page", QByteArray::number(perPage)});
    parameters.append({"page", QByteArray::number(pageOption(options))});
    return parameters;
}

} // namespace

QMPhotoSearch::QMPhotoSearch(QMPhotoSearchDelegate* delegate, QObject* parent) : QObject(parent), delegate_(delegate)
{
}

QMPhotoSearch::~QMPhotoSearch()
{
    QMServiceRequest::abandon(reply_, this);
}

QUrl QMPhotoSearch::endpointForHostname(const QString& hostname)
{
    return QMServiceRequest::endpointForHostname(hostname);
}

QString QMPhotoSearch::searchQueryForOptions(const QVariantMap& options)
{
    QByteArray query;
    for (const auto& [name, value] : searchParameters(options)) {
        if (!query.isEmpty())
            query += '&';
        // Name and value are joined as they are; encoding them again here would turn each "%" into
        // "%25".
        query += name + '=' + value;
    }
    return QString::fromLatin1(query);
}

void QMPhotoSearch::searchWithOptions(const QVariantMap& options)
{
    // A request still running here is abandoned without a callback.
    ++generation_;
    // Done before the delegate is looked at, so a search without a delegate still ends the
    // previous one.
    QMServiceRequest::abandon(reply_, this);
    const quint64 generation = generation_;
    // Taken from the options now and carried along to finishRequest, so the answer is read with
    // the page size and number it was asked for.
    const qint64 perPage = perPageOption(options);
    const qint64 page = pageOption(options);

    QMPhotoSearchDelegate* delegate = delegate_;
    if (!delegate) {
        // Nobody would hear the answer.
        return;
    }
    const QString apiKey = delegate->applicationKey();
    delegate->applicationSharedSecret(); // public searches are not signed
    const QUrl endpoint = QMServiceRequest::endpointForHostname(delegate->hostname());

    // Postpones the outcome to the event loop, so the delegate is not called back while
    // searchWithOptions is still running. The photos and the error are captured by value because
    // the caller's are gone by then. A newer search makes the generations differ and silences this
    // one.
    const auto deliverLater = [this, generation](const QList<QMPhotoPtr>& photos, const platform::Error& error) {
        QTimer::singleShot(0, this, [this, generation, photos, error] {
            if (generation == generation_)
                deliver(photos, error);
        });
    };

    if (!endpoint.isValid()) {
        deliverLater({}, QMServiceRequest::unusableHostError());
        return;
    }
    // The service answers nothing beyond its cap; no need to ask.
    if (perPage > 0 && (page - 1) * perPage >= QMPhotoSearchMaximumResults) {
        deliverLater({}, {});
        return;
    }

    const QUrl url = QMServiceRequest::methodURL(endpoint, QStringLiteral("flickr.photos.search"), apiKey,
                                                 searchParameters(options));
    QNetworkReply* reply = QMServiceRequest::get(url);
    reply_ = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation, perPage, page] {
        // Both tests must hold, so a reply that was replaced, or that belongs to an earlier
        // search, is not reported.
        if (reply != reply_ || generation != generation_)
            return;
        // Cleared before the delegate hears of the result, so a new search started from the
        // callback does not abandon this finished reply.
        reply_ = nullptr;
        // Deletion waits for the event loop, as the reply is still emitting its signal and
        // finishRequest is about to read it.
        reply->deleteLater();
        finishRequest(reply, perPage, page);
    });
}

void QMPhotoSearch::finishRequest(QNetworkReply* reply, qint64 perPage, qint64 page)
{
    const QMServiceRequest::SearchPage result =
        QMServiceRequest::readSearchPage(QMServiceRequest::readReply(reply), perPage, page, reply->url());
    // The totals are stored before deliver, so the delegate can already read them in its callback.
    // A failed request leaves the previous totals in place.
    if (result.error.isNull()) {
        total_ = result.total;
        pages_ = result.pages;
    }
    deliver(result.photos, result.error);
}

void QMPhotoSearch::deliver(const QList<QMPhotoPtr>& photos, const platform::Error& error)
{
    // Read at delivery rather than when the search began, so a delegate cleared in between is not
    // called.
    QMPhotoSearchDelegate* delegate = delegate_;
    if (!delegate)
        return;
    // The delegate may delete this request; nothing touches it afterwards.
    if (error.isNull())
        delegate->photoSearchDidDownloadPhotos(this, photos);
    else
        delegate->photoSearchFailedDownloadPhotosWithError(this, error);
}
