#pragma once
// What the sample photo service was asked: the photo searches among the
// requests it recorded, in the order they came, with their decoded options.
// A template over the service, so that the support library need not link it.
#include <QLatin1String>
#include <QList>
#include <QUrlQuery>

namespace testsupport {

template <class Service>
QList<QUrlQuery> photoSearchesOf(const Service& service)
{
    QList<QUrlQuery> found;
    for (const auto& request : service.requests())
        if (request.query.queryItemValue(QStringLiteral("method")) == QLatin1String("flickr.photos.search"))
            found.append(request.query);
    return found;
}

} // namespace testsupport
