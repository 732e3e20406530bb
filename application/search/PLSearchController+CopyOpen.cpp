// The search window's copy and open commands: the selected photos' short
// URLs, or HTML link blocks embedding the downloadable ones, onto the
// clipboard as plain text; their pages and their owners' photo streams
// opened in the user's web browser.
#include "search/PLSearchController.h"

#include "appkit/Pasteboard.h"
#include "appkit/Workspace.h"
#include "foundation/StringWithFormat.h"
#include "foundation/UserDefaults.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcCopyOpen, "pelorin.search.copy")

using platform::UserDefaults;

namespace {

const QString WebSiteKey = QStringLiteral("PLFlickrWebSiteURLPreferenceKey");
const QString DefaultWebSite = QStringLiteral("https://www.flickr.com");

// The lines joined by separator; an empty text, never none, for no lines, so
// that the clipboard is still cleared and written.
QString joined(const QStringList& lines, const QString& separator)
{
    return lines.isEmpty() ? QStringLiteral("") : lines.join(separator);
}

} // namespace

// --- Selection queries ------------------------------------------------------------

bool PLSearchController::canCopyHTMLBlock() const
{
    const QList<QMPhotoPtr> selected = selectedPhotos();
    return std::any_of(selected.cbegin(), selected.cend(), [](const QMPhotoPtr& p) { return p->canDownload(); });
}

bool PLSearchController::browserSelectionHasNonDownloadablePhotos() const
{
    const QList<QMPhotoPtr> selected = selectedPhotos();
    return std::any_of(selected.cbegin(), selected.cend(), [](const QMPhotoPtr& p) { return !p->canDownload(); });
}

// --- Copies -------------------------------------------------------------------------

void PLSearchController::copyFlickrURLForSelectedPhotos(QObject* sender)
{
    Q_UNUSED(sender);
    const QList<QMPhotoPtr> selected = selectedPhotos();
    QStringList lines;
    lines.reserve(selected.size());
    for (const QMPhotoPtr& photo : selected) {
        const QUrl shortURL = photo->shortURL();
        if (!shortURL.isEmpty())
            lines.append(shortURL.toString(QUrl::FullyEncoded));
    }
    setClipboardToString(joined(lines, QStringLiteral("\n")));
}

void PLSearchController::copyHTMLBlockForSelectedPhotos(QObject* sender)
{
    Q_UNUSED(sender);
    if (browserSelectionHasNonDownloadablePhotos())
        showLimitedHTMLCopyAlert();
    const auto size = QMConceptualSize(UserDefaults::standardUserDefaults()->integerForKey(
        QStringLiteral("PLCopyHTMLBlockSizePreferenceKey")));
    QStringList blocks;
    for (const QMPhotoPtr& photo : selectedPhotos()) {
        if (!photo->canDownload())
            continue;
        // A photo without an image of that size links to its page with an
        // empty image address rather than dropping out of the text.
        const std::optional<QMPhotoLink> link = photo->photoSizeLinks().linkForConceptualSize(size);
        const QString image = link ? link->photoURL().toString(QUrl::FullyEncoded) : QString();
        blocks.append(platform::StringWithFormat(QStringLiteral("<a href=\"%@\"><img src=\"%@\" /></a>"),
                                                 photo->flickrPageURL().toString(QUrl::FullyEncoded), image));
    }
    setClipboardToString(joined(blocks, QStringLiteral("<br />\n")));
}

void PLSearchController::setClipboardToString(const QString& text)
{
    if (text.isNull())
        return;
    platform::Pasteboard* pasteboard = platform::Pasteboard::generalPasteboard();
    pasteboard->clearContents();
    if (!pasteboard->writeObjects({QVariant(text)}))
        qCWarning(lcCopyOpen).noquote() << QStringLiteral("Couldn't add \"%1\" to pasteboard").arg(text);
}

void PLSearchController::showLimitedHTMLCopyAlert()
{
    presentResultAlert(QStringLiteral("Cannot Copy HTML for All Photos"),
                       QStringLiteral("Some of the selected photos cannot be downloaded or linked to from external "
                                      "websites. Only downloadable photos will be copied."),
                       QStringLiteral("PLSuppressLimitedHTMLCopyAlertPreferenceKey"), PLLimitedHTMLCopyAlert);
}

// --- Pages in the browser ------------------------------------------------------------

QUrl PLSearchController::flickrWebSiteURL()
{
    const QString site = UserDefaults::standardUserDefaults()->stringForKey(WebSiteKey).trimmed();
    const QUrl url(site, QUrl::StrictMode);
    const bool web = url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
                     && !url.host().isEmpty();
    return web ? url : QUrl(DefaultWebSite);
}

void PLSearchController::openOwnersPhotostreamOnFlickr(QObject* sender)
{
    Q_UNUSED(sender);
    const QUrl site = flickrWebSiteURL();
    for (const QMPhotoPtr& photo : selectedPhotos()) {
        const QString owner = photo->owner().nsid();
        if (owner.isEmpty())
            continue;
        QUrl page = site;
        // The owner's id is one path segment, whatever it holds.
        QString path = page.path(QUrl::FullyEncoded);
        if (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        page.setPath(path + QStringLiteral("/photos/") + QString::fromLatin1(QUrl::toPercentEncoding(owner, "@")),
                     QUrl::StrictMode);
        platform::Workspace::openURL(page);
    }
}

void PLSearchController::openSelectedPhotosOnFlickr(QObject* sender)
{
    Q_UNUSED(sender);
    // On the main thread, in index order: the desktop's URL opener is not
    // safe to call from other threads.
    for (const QMPhotoPtr& photo : selectedPhotos())
        platform::Workspace::openURL(photo->flickrPageURL());
}
