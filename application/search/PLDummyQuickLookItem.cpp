/*
 * Looks the placeholder image up once, at construction; when the bundle has none, previewItemURL_
 * stays an empty URL and only the title remains.
 */
#include "search/PLDummyQuickLookItem.h"

#include "foundation/Bundle.h"

PLDummyQuickLookItem::PLDummyQuickLookItem()
{
    const QString path = platform::Bundle::mainBundle().pathForResource(QStringLiteral("QLPlaceholder"), QStringLiteral("png"));
    if (!path.isEmpty())
        previewItemURL_ = QUrl::fromLocalFile(path);
}

QString PLDummyQuickLookItem::previewItemTitle() const
{
    return platform::LocalizedString(QStringLiteral("No Selection"));
}
