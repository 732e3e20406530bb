#pragma once
// Morvantis' extensions of the platform's types: free functions that take the
// receiver first. None of them keeps state.
//
// Strings and locations may be used from any thread; the window and screen
// functions belong on the main thread.
#include <QString>
#include <QUrl>
#include <QVariant>

#include "foundation/Location.h"
#include "framework/MorvantisExport.h"

class QWidget;

namespace platform {
class Screen;
}

namespace MVExtensions {

// ---- Screens -------------------------------------------------------------

// The product name the screen's display reports (its EDID monitor name), or
// a null QString when the display has none.
MORVANTIS_EXPORT QString humanReadableName(const platform::Screen& screen);

// ---- Strings -------------------------------------------------------------

// A unique sibling path: the receiver without its last extension, a hyphen,
// a globally unique string and ".jpg" ("/a/b/photo.png" ->
// "/a/b/photo-<GUID>.jpg"). Every call gives a new path.
MORVANTIS_EXPORT QString stringByAddingGUIDToFileBaseName(const QString& path);

// The text percent-escaped as UTF-8 so that it can stand as one value of a URL
// query: only ASCII letters, digits and "-._~" stay as they are.
MORVANTIS_EXPORT QString stringByURLEncodingCharacters(const QString& text);

// The text with & < > " ' replaced by &amp; &lt; &gt; &quot; &apos;.
MORVANTIS_EXPORT QString stringByEscapingXMLEntities(const QString& text);

// ---- Windows -------------------------------------------------------------

// Height of the construction strip, in pixels.
inline constexpr int ConstructionStripHeight = 21;

// Lays a striped construction band across the top of the window (the
// top-level window of the widget given): it takes no mouse events, keeps its
// height and follows the window's width. Each call adds one more band.
// Nothing happens for a null widget.
MORVANTIS_EXPORT void addConstructionWarning(QWidget* window);

// Moves the window, keeping its size, to the horizontal middle of the main
// screen's visible area, with nine tenths of the free height below it.
MORVANTIS_EXPORT void centerOnMainScreen(QWidget* window);

// ---- Locations -----------------------------------------------------------

// "51.51 N" / "51.51N": absolute latitude with two decimals, "N" when north
// of the equator, "S" otherwise (0 is "S").
MORVANTIS_EXPORT QString latitudeString(const platform::Location& location);
MORVANTIS_EXPORT QString latitudeStringWithSpaces(const platform::Location& location, bool withSpaces);
// "0.13 W" / "0.13W": "E" when east of Greenwich, "W" otherwise (0 is "W").
MORVANTIS_EXPORT QString longitudeString(const platform::Location& location);
MORVANTIS_EXPORT QString longitudeStringWithSpaces(const platform::Location& location, bool withSpaces);
// "51.5N,0.1W".
MORVANTIS_EXPORT QString shortDescription(const platform::Location& location);

// The map service's page for the location: <base>/?q=lat,lon&ll=lat,lon with
// four signed decimals. The base address is the build configuration value
// "MVMapServiceURL".
MORVANTIS_EXPORT QUrl googleMapsURL(const platform::Location& location);
// <base>/?q=<escaped title>@lat,lon with six signed decimals.
MORVANTIS_EXPORT QUrl googleMapsURLWithTitle(const platform::Location& location, const QString& title);

enum ComparisonResult : int {
    OrderedAscending = -1,
    OrderedSame = 0,
    OrderedDescending = 1,
};

// Orders by timestamp: ascending when the receiver's is earlier.
MORVANTIS_EXPORT ComparisonResult compareByTimestamp(const platform::Location& location,
                                                     const platform::Location& other);
// As above when other holds a platform::Location; any other value (or none)
// compares as the same.
MORVANTIS_EXPORT ComparisonResult compareByTimestamp(const platform::Location& location,
                                                     const QVariant& other);

} // namespace MVExtensions
