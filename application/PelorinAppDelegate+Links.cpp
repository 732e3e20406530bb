// The help book and the product's web pages, opened in the user's browser.
//
// The help book is the folder "help" among the bundle's resources: HTML
// pages whose elements carry the anchors (id="..." or <a name="...">). Its
// title, which the information property list names under
// "CFBundleHelpBookName", is the <title> of its index.html. The web pages'
// addresses are build configuration values in the same property list.
#include "PelorinAppDelegate.h"

#include "appkit/Workspace.h"
#include "foundation/Bundle.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrl>

namespace {
Q_LOGGING_CATEGORY(lcLinks, "pelorin.app.links")
} // namespace

using namespace platform;

QUrl PelorinAppDelegate::helpBookURL(const QString& anchor)
{
    const Bundle& bundle = Bundle::mainBundle();
    const QString folder = bundle.pathForResource(QStringLiteral("help"), QString());
    if (folder.isEmpty())
        return {};
    // No anchor: the book's first page.
    if (anchor.isEmpty()) {
        const QString index = folder + QStringLiteral("/index.html");
        return QFileInfo::exists(index) ? QUrl::fromLocalFile(index) : QUrl();
    }
    const QRegularExpression pattern(
        QStringLiteral("\\b(?:id|name)\\s*=\\s*\"%1\"").arg(QRegularExpression::escape(anchor)));
    const QDir dir(folder);
    // The index first, then the other pages in name order.
    QStringList pages = dir.entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name);
    if (pages.removeAll(QStringLiteral("index.html")))
        pages.prepend(QStringLiteral("index.html"));
    for (const QString& page : std::as_const(pages)) {
        QFile file(dir.filePath(page));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        const QRegularExpressionMatch match = pattern.match(text);
        if (!match.hasMatch())
            continue;
        QUrl url = QUrl::fromLocalFile(file.fileName());
        // An anchor on the page's body is the page itself: openers that
        // drop the fragment of a file address still show the right place.
        const qsizetype tagStart = text.lastIndexOf(QLatin1Char('<'), match.capturedStart());
        if (!text.mid(tagStart, 5).startsWith(QLatin1String("<body"), Qt::CaseInsensitive))
            url.setFragment(anchor);
        return url;
    }
    return {};
}

void PelorinAppDelegate::openHelpBook(const QString& anchor)
{
    const QUrl url = helpBookURL(anchor);
    if (url.isEmpty()) {
        qCWarning(lcLinks).noquote() << "The help book"
                                     << Bundle::mainBundle().stringForInfoDictionaryKey(
                                            QStringLiteral("CFBundleHelpBookName"))
                                     << "has no page" << (anchor.isEmpty() ? QString() : QStringLiteral("with the anchor ") + anchor);
        return;
    }
    // A page of the program's own: handed to the user's browser directly
    // (the workspace opens web addresses only).
    QDesktopServices::openUrl(url);
}

void PelorinAppDelegate::showHelp(QObject*)
{
    openHelpBook(QString());
}

void PelorinAppDelegate::showReleaseNotes(QObject*)
{
    openHelpBook(QStringLiteral("ReleaseNotes"));
}

bool PelorinAppDelegate::openConfiguredPage(const QString& infoKey, const QString& suffix)
{
    const QString address = Bundle::mainBundle().stringForInfoDictionaryKey(infoKey);
    const QUrl url(address + suffix, QUrl::StrictMode);
    // Only web pages: a build whose value is empty or not a web address
    // opens nothing.
    if (address.isEmpty() || !url.isValid()
        || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        qCWarning(lcLinks).noquote() << "No web page is configured under" << infoKey;
        return false;
    }
    return Workspace::openURL(url);
}

void PelorinAppDelegate::openGetSatisfaction(QObject*)
{
    openConfiguredPage(QStringLiteral("PLSupportURL"));
}

void PelorinAppDelegate::openVideoTutorials(QObject*)
{
    openConfiguredPage(QStringLiteral("PLVideoTutorialsURL"));
}

void PelorinAppDelegate::openMailSignup(QObject*)
{
    openConfiguredPage(QStringLiteral("PLMailSignupURL"));
}

void PelorinAppDelegate::openAppReview(QObject*)
{
    openConfiguredPage(QStringLiteral("PLAppReviewURL"));
}

void PelorinAppDelegate::openTwitter(QObject*)
{
    openConfiguredPage(QStringLiteral("PLTwitterURL"));
}

void PelorinAppDelegate::openFacebook(QObject*)
{
    openConfiguredPage(QStringLiteral("PLFacebookURL"));
}

void PelorinAppDelegate::openBetaProgram(QObject*)
{
    // The beta page's address ends in the beta token.
    const QString token = Bundle::mainBundle().stringForInfoDictionaryKey(QStringLiteral("PLBetaToken"));
    if (token.isEmpty()) {
        qCWarning(lcLinks) << "No beta token is configured";
        return;
    }
    openConfiguredPage(QStringLiteral("PLBetaPageURL"), QString::fromLatin1(QUrl::toPercentEncoding(token)));
}
