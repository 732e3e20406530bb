/*
 * Wraps a search error in one fit to show to the user. humanReadableFlickrSearchError() looks the
 * code up in textsForCode(), which gives a title, a reason and a kind of advice, and
 * recoveryText() turns that kind into a sentence with an address from the bundle. A code without
 * an entry still comes back wrapped, but with only the underlying error in its user info.
 */
#include "search/FlickrErrors.h"

#include "foundation/Bundle.h"
#include "foundation/StringWithFormat.h"

#include <optional>

namespace FlickrErrors {

namespace {

// Which advice goes with a code: General names the support address, Wait the status blog, Visit
// the service's own site.
enum class Recovery { General, Wait, Visit };

// One row of the code table. It holds the kind of advice, not its text, so rows can share one
// wording.
struct Texts {
    QString title;
    QString reason;
    Recovery recovery;
};

// The address of the recovery texts live in the bundle's build configuration;
// the localized table carries each text as a format with the address as %@.
QString recoveryText(Recovery recovery)
{
    const platform::Bundle& bundle = platform::Bundle::mainBundle();
    switch (recovery) {
    case Recovery::General:
        return platform::StringWithFormat(
            platform::LocalizedString(QStringLiteral("This is likely to be a temporary problem with Flickr. If this error "
                                                     "persists for more than 24 hours, please contact support at %@.")),
            bundle.stringForInfoDictionaryKey(QStringLiteral("PLSupportURL")));
    case Recovery::Wait:
        return platform::StringWithFormat(
            platform::LocalizedString(QStringLiteral(
                "Please wait for a period and try again later. Check the Flickr blog at %@ for status information.")),
            bundle.stringForInfoDictionaryKey(QStringLiteral("PLFlickrStatusBlogURL")));
    case Recovery::Visit:
        return platform::StringWithFormat(
            platform::LocalizedString(QStringLiteral(
                "Please visit %@ in your browser and verify that you can connect to the internet.")),
            bundle.stringForInfoDictionaryKey(QStringLiteral("PLFlickrWebURL")));
    }
    // Reached only with a value outside the enumeration. As the switch has no default label,
    // compilers can warn when a new enumerator lacks its case.
    return {};
}

std::optional<Texts> textsForCode(qint64 code)
{
    // The English text is itself the key of the lookup, so a reworded text here needs the same
    // change in the string table.
    const auto L = [](const char* text) { return platform::LocalizedString(QString::fromUtf8(text)); };
    // Shared by the codes -1 and 1, and looked up only when one of them is asked for.
    const char* invalidResponse =
        "Flickr sent back an invalid response to Pelorin. The main cause of this problem is when using networks which "
        "capture your connection and insert HTML login or error pages, such as paid WiFi hot spots or other captive "
        "networks.";
    switch (code) {
    case -1:
        return Texts{L("Bad Result From Flickr"), L(invalidResponse), Recovery::Visit};
    case 1:
        return Texts{QStringLiteral(""), L(invalidResponse), Recovery::Visit};
    case 2:
        return Texts{L("User ID Error"),
                     L("Flickr indicated that there was a problem with searching a specific user ID."), Recovery::General};
    case 3:
        return Texts{L("Parameterless Search Error"),
                     L("Flickr indicated that there was a problem with the search parameters sent by Pelorin."),
                     Recovery::General};
    case 4:
        return Texts{L("Pool Error"), L("Flickr indicated that there was a problem with searching a specific group pool."),
                     Recovery::General};
    // Codes with the same cause share a row: 10 and 105 both report the service as unavailable and
    // advise waiting.
    case 10:
    case 105:
        return Texts{L("Flickr is Unavailable"),
                     L("The Flickr service is unavailable at the moment. This is usual during periods of maintenance or "
                       "other work on the Flickr site."),
                     Recovery::Wait};
    case 11:
    case 12:
        return Texts{L("Machine Tag Error"), L("Flickr indicated that there was a problem with machine tag searching."),
                     Recovery::General};
    case 100:
        return Texts{L("Invalid API Key"), L("Flickr indicated that Pelorin's API key is invalid."), Recovery::General};
    case 111:
    case 112:
    case 114:
    case 115:
        return Texts{L("Method Call Error"),
                     L("Flickr sent back a response that suggests Flickr is having some difficulties right now."),
                     Recovery::Wait};
    case 116:
        return Texts{L("Invalid URL"), L("Flickr indicated that Pelorin's sent a bad URL in the request."),
                     Recovery::General};
    default:
        // With no row, the caller leaves title, reason and suggestion out altogether instead of
        // filling them with blanks.
        return std::nullopt;
    }
}

} // namespace

platform::Error humanReadableFlickrSearchError(const platform::Error& error)
{
    // The general text comes first, whatever the code.
    const QString general = recoveryText(Recovery::General);
    QVariantMap userInfo;
    if (const std::optional<Texts> texts = textsForCode(error.code())) {
        userInfo.insert(platform::ErrorKey::LocalizedDescription, texts->title);
        // The code is added after a blank line: for 105 the reason ends in "Code: 105", which a
        // user can quote to support.
        userInfo.insert(platform::ErrorKey::LocalizedFailureReason,
                        platform::StringWithFormat(QStringLiteral("%@\n\nCode: %ld"), texts->reason, error.code()));
        // The general text already exists, so only the other two kinds call recoveryText() again.
        userInfo.insert(platform::ErrorKey::LocalizedRecoverySuggestion,
                        texts->recovery == Recovery::General ? general : recoveryText(texts->recovery));
    }
    // Stands outside the lookup, so an error with an unknown code keeps its original too.
    userInfo.insert(platform::ErrorKey::UnderlyingError, QVariant::fromValue(error));
    return platform::Error(error.domain(), error.code(), userInfo);
}

} // namespace FlickrErrors
