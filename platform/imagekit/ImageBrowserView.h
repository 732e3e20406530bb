#pragma once
// ImageBrowserView: a zoomable grid of images that lays out and paints its own
// cells, the stand-in for ImageKit's image browser.
//
//   view->setDataSource(controller);      // item count and items
//   view->setDelegate(controller);        // clicks and selection changes
//   view->reloadData();
//
// Items (ImageBrowserItem) answer a uid, a version and a file URL; the view
// reads the files on its own decoding threads, scaled to the cell's size
// (QImageReader::setScaledSize), and keeps the results in a cache bounded in
// bytes, keyed by uid, version and size. Only cells on screen ask their items
// for representations; nothing is decoded on the main thread. When an item's
// version changes (seen at the next paint, after reloadData or at
// reloadVisibleImages), its cell keeps the old image until the new one is
// read and then redraws, alone. reloadData keeps the cells of the items that
// are still there (found by identity), with the images they show or are
// reading.
//
// Geometry: the grid's coordinates follow the Cocoa convention, origin at the
// bottom-left of the whole content, y growing upwards (see ImageBrowserCell).
// The content is at least as tall as the viewport, and the cells fill it from
// the top. itemFrameAtIndex, indexOfItemAtPoint, visibleRect and the cells'
// frames use these coordinates; convertPointFromViewport and the other
// conversions take and give viewport coordinates (Qt's: y down, origin at the
// viewport's top-left, as in the mouse events the handlers receive).
//
// The view is its own enclosing scroll view: visibleRect stands for the clip
// view's bounds, and visibleRectChanged (or, when postsBoundsChangedNotifications
// is on, NSViewBoundsDidChangeNotification posted with the view as object)
// for the clip view's bounds-changed notification.
//
// Events: the key, mouse and magnify handlers are virtual; a subclass can act
// on an event first and hand the rest to the base class. The base class
// selects by click, Ctrl-click (toggle), Shift-click (range from the last
// clicked item), rubber band from a press between items, the arrow keys,
// Home, End, Page Up/Down and Ctrl+A; a double click or a right click on an
// item is told to the delegate; a touchpad pinch (QNativeGestureEvent,
// Qt::ZoomNativeGesture) arrives at magnifyWithEvent, which changes zoomValue.
//
// Main thread only (the items' getters are also called from the decoding
// threads; see ImageBrowserItem).
//
// The geometry is ImageBrowserLayout's; the view's behaviours are split into
// ImageBrowserView+Selection.cpp, +Images.cpp, +Painting.cpp and +Events.cpp.
#include "imagekit/ImageBrowserCell.h"
#include "imagekit/ImageBrowserItem.h"
#include "imagekit/Layer.h"

#include <QAbstractScrollArea>
#include <QList>
#include <QRectF>
#include <QVariantMap>

#include <limits>
#include <memory>
#include <optional>

class QMouseEvent;
class QNativeGestureEvent;

namespace platform {

class ImageBrowserView;

// An index that is no item: "between items", or no such item.
inline constexpr int NSNotFound = std::numeric_limits<int>::max();

class ImageBrowserDataSource {
public:
    virtual ~ImageBrowserDataSource() = default;
    virtual int numberOfItemsInImageBrowser(ImageBrowserView* imageBrowser) = 0;
    virtual std::shared_ptr<ImageBrowserItem> imageBrowserItemAtIndex(ImageBrowserView* imageBrowser, int itemAtIndex) = 0;
};

class ImageBrowserDelegate {
public:
    virtual ~ImageBrowserDelegate() = default;
    // After every change of the selection, the user's and the program's.
    virtual void imageBrowserSelectionDidChange(ImageBrowserView* imageBrowser) {}
    virtual void imageBrowserCellWasDoubleClickedAtIndex(ImageBrowserView* imageBrowser, int cellWasDoubleClickedAtIndex) {}
    // After the item has been selected (when it was not); event is the press.
    virtual void imageBrowserCellWasRightClickedAtIndex(ImageBrowserView* imageBrowser, int cellWasRightClickedAtIndex,
                                                        QMouseEvent* withEvent) {}
};

// Keys of the text attribute dictionaries (setValue / valueForKey).
inline const QString IKImageBrowserCellsTitleAttributesKey = QStringLiteral("IKImageBrowserCellsTitleAttributesKey");
inline const QString IKImageBrowserCellsHighlightedTitleAttributesKey =
    QStringLiteral("IKImageBrowserCellsHighlightedTitleAttributesKey");
inline const QString IKImageBrowserCellsSubtitleAttributesKey = QStringLiteral("IKImageBrowserCellsSubtitleAttributesKey");

// Entries of a text attribute dictionary.
namespace TextAttribute {
inline const QString Font = QStringLiteral("NSFont");                   // QFont
inline const QString ForegroundColor = QStringLiteral("NSColor");       // QColor
inline const QString Shadow = QStringLiteral("NSShadow");               // QVariantMap of the three below
inline const QString ShadowColor = QStringLiteral("NSShadowColor");     // QColor
inline const QString ShadowOffset = QStringLiteral("NSShadowOffset");   // QSizeF, y up: (1, -1) is right and down
inline const QString ShadowBlurRadius = QStringLiteral("NSShadowBlurRadius"); // double
} // namespace TextAttribute

// Posted (with the view as object) when postsBoundsChangedNotifications is on
// and the visible rectangle moves or changes size.
inline const QString NSViewBoundsDidChangeNotification = QStringLiteral("NSViewBoundsDidChangeNotification");

class ImageBrowserView : public QAbstractScrollArea {
    Q_OBJECT
    // 0 .. 1 between the smallest and the largest cells; values outside are
    // kept as set and laid out as 0 or 1.
    Q_PROPERTY(float zoomValue READ zoomValue WRITE setZoomValue NOTIFY zoomValueChanged)
    // CellsStyle flags; titles and subtitles are shown by default.
    Q_PROPERTY(int cellsStyleMask READ cellsStyleMask WRITE setCellsStyleMask)
    Q_PROPERTY(bool postsBoundsChangedNotifications READ postsBoundsChangedNotifications
                   WRITE setPostsBoundsChangedNotifications)

public:
    enum CellsStyle {
        IKCellsStyleNone = 0,
        IKCellsStyleShadowed = 1,
        IKCellsStyleTitled = 2,
        IKCellsStyleOutlined = 4,
        IKCellsStyleSubtitled = 8,
    };
    static constexpr qreal MinimumImageSide = 48.0;
    static constexpr qreal MaximumImageSide = 512.0;

    explicit ImageBrowserView(QWidget* parent = nullptr);
    ~ImageBrowserView() override;

    // Not owned. A data source or delegate that is also a QObject is
    // forgotten when it is destroyed.
    void setDataSource(ImageBrowserDataSource* dataSource);
    ImageBrowserDataSource* dataSource() const;
    void setDelegate(ImageBrowserDelegate* delegate);
    ImageBrowserDelegate* delegate() const;

    // Asks the data source again for the count and, as they come on screen,
    // the items; selection indexes beyond the new count are dropped.
    void reloadData();
    int numberOfItems() const;
    // The items on screen may have new images (a raised imageVersion) while
    // the list of items stays as it is: on the next turn of the event loop
    // the cells on screen ask their items again, read the images that
    // changed and redraw, only they; the data source is not asked. Calls
    // until then make one pass.
    void reloadVisibleImages();

    // Ascending, without duplicates.
    QList<int> selectionIndexes() const;
    void setSelectionIndexes(const QList<int>& indexes, bool byExtendingSelection = false);

    void scrollIndexToVisible(int index);   // an index outside the items does nothing
    int indexOfItemAtPoint(const QPointF& point) const;   // grid coordinates; NSNotFound between items
    QRectF itemFrameAtIndex(int index) const;               // grid coordinates; empty outside the items
    // Indexes of the items on screen, ascending.
    QList<int> visibleItemIndexes() const;
    // The cell of an item (made through newCellForRepresentedItem when needed);
    // null outside the items. Owned by the view.
    ImageBrowserCell* cellForItemAtIndex(int index);

    float zoomValue() const;
    void setZoomValue(float zoomValue);
    // The size of every cell's frame at the current zoom and style.
    QSizeF cellSize() const;

    int cellsStyleMask() const;
    void setCellsStyleMask(int mask);

    // The layer painted behind the cells; it fills the visible area and does
    // not scroll. Nothing: the palette's base colour.
    void setBackgroundLayer(const std::optional<Layer>& layer);
    std::optional<Layer> backgroundLayer() const;

    // The text attribute dictionaries under the keys above (a QVariantMap);
    // other keys answer an invalid value and are not stored.
    void setValue(const QVariant& value, const QString& forKey);
    QVariant valueForKey(const QString& key) const;

    // The visible part of the grid, in grid coordinates: its origin's y is the
    // distance from the content's bottom to the visible area's bottom.
    QRectF visibleRect() const;
    QSizeF contentSize() const;
    bool postsBoundsChangedNotifications() const;
    void setPostsBoundsChangedNotifications(bool posts);

    QPointF convertPointFromViewport(const QPointF& viewportPoint) const;
    QPointF convertPointToViewport(const QPointF& gridPoint) const;
    QRectF convertRectToViewport(const QRectF& gridRect) const;
    QRectF convertRectFromViewport(const QRectF& viewportRect) const;

    // The bound of the decoded-image cache, in bytes (default 96 MiB).
    void setImageCacheLimit(qint64 bytes);
    qint64 imageCacheLimit() const;

    // Text attributes in use, with the defaults filled in.
    QFont titleFont() const;
    QFont subtitleFont() const;

Q_SIGNALS:
    void zoomValueChanged(float zoomValue);
    // The visible area moved or changed size (scrolling, resizing, relayout).
    void visibleRectChanged(const QRectF& visibleRect);
    void selectionDidChange();

protected:
    // The cell for an item, owned by the caller. Called whenever an item
    // comes on screen without a cell.
    virtual std::unique_ptr<ImageBrowserCell> newCellForRepresentedItem(const std::shared_ptr<ImageBrowserItem>& item);
    // A touchpad pinch: the base adds the magnification to zoomValue (kept in 0 .. 1).
    virtual void magnifyWithEvent(QNativeGestureEvent* event);

    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // A touchpad pinch goes to magnifyWithEvent and is taken; false for
    // every other event.
    bool takePinch(QEvent* event);
    friend class ImageBrowserCell;
    friend struct ImageBrowserViewPrivate;
    std::unique_ptr<struct ImageBrowserViewPrivate> d;
};

} // namespace platform
