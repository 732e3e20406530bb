#pragma once
// Internal state of ImageBrowserView, shared with ImageBrowserCell. The view's
// behaviours live in files of their own, each working on this state:
// ImageBrowserView.cpp (the view, its data and its geometry),
// +Selection.cpp, +Images.cpp (decoding and the cache), +Painting.cpp and
// +Events.cpp (keys, mouse, pinch, resizing); the geometry itself is
// ImageBrowserLayout.
#include "imagekit/ImageBrowserDecoder.h"
#include "imagekit/ImageBrowserLayout.h"
#include "imagekit/ImageBrowserView.h"

#include <QCache>
#include <QElapsedTimer>
#include <QFont>
#include <QPixmap>
#include <QPointer>
#include <QSet>

#include <vector>

namespace platform {

struct ImageBrowserViewPrivate {
    explicit ImageBrowserViewPrivate(ImageBrowserView* q);

    ImageBrowserView* q;

    // Properties.
    float zoomValue = 0.5f;
    int cellsStyleMask = ImageBrowserView::IKCellsStyleTitled | ImageBrowserView::IKCellsStyleSubtitled;
    bool postsBounds = false;
    std::optional<Layer> backgroundLayer;

    ImageBrowserDataSource* dataSource = nullptr;
    QPointer<QObject> dataSourceObject;
    bool dataSourceIsObject = false;
    ImageBrowserDelegate* delegate = nullptr;
    QPointer<QObject> delegateObject;
    bool delegateIsObject = false;

    int count = 0;
    std::vector<std::unique_ptr<ImageBrowserCell>> cells;
    ImageBrowserLayout layout;
    QSet<int> selection;
    int anchor = -1;          // where Shift ranges start
    int cursor = -1;          // the item the keyboard moves from
    QRectF lastVisibleRect;
    QPixmap background;       // the background layer as last painted, for its size
    QPixmap placeholder;      // the shade of a cell without an image, as last painted
    QColor placeholderShade;
    QList<int> lastVisible;   // cells that hold their image

    // Mouse tracking.
    QPointF pressPoint;       // viewport
    int pressIndex = NSNotFound;
    int pendingSingleSelect = -1;
    bool pressMoved = false;
    bool rubberBanding = false;
    QPointF rubberOrigin;     // grid
    QRectF rubberRect;        // grid
    QSet<int> rubberBase;
    Qt::KeyboardModifiers rubberModifiers;

    // Text attributes.
    QVariantMap titleAttributes;
    QVariantMap highlightedTitleAttributes;
    QVariantMap subtitleAttributes;
    int fontSerial = 0;

    // Images.
    QCache<QString, QImage> cache;
    QSet<QString> failed;
    std::unique_ptr<ImageBrowserDecoder> decoder;
    bool visibleImagesReloadPending = false;

    ImageBrowserDataSource* source() const;
    ImageBrowserDelegate* currentDelegate() const;

    // Lays the grid out again. The titles' and subtitles' fonts are
    // measured only while there are items: an empty grid shows no text, and
    // its cell size is measured when asked for (measureTexts). So the
    // search window, which sets its grid's fonts, zoom and style before it
    // has items, loads no font for it before it shows.
    void relayout();
    // Makes the layout hold the texts' real heights, as with items.
    void measureTexts();
    void layOut(bool measureText);
    bool textsMeasured = false;
    QRectF frameAt(int index) const { return layout.frameAt(index); }
    int itemCountSafe() const { return count; }
    ImageBrowserCell* cellAt(int index);
    QPair<int, int> visibleRange() const;   // [first, last], or first > last
    QList<int> indexesInRect(const QRectF& gridRect) const { return layout.indexesInRect(gridRect); }
    void setSelection(const QSet<int>& selection, bool notify = true);
    void updateCell(int index);
    int pixelSideFor(const ImageBrowserCell* cell) const;
    void ensureImage(ImageBrowserCell* cell);
    void reloadImagesOnScreen();
    void imageDecoded(const QString& key, const QImage& image);
    void releaseImages(const QList<int>& nowVisible);
    void emitVisibleRect();
    void paintCell(QPainter& painter, ImageBrowserCell* cell);
    void paintPlaceholder(QPainter& painter, const QRectF& target);
    // Text attributes resolved for painting (title, highlighted title, subtitle).
    struct TextStyle {
        QFont font;
        QColor color;
        bool shadow = false;
        QColor shadowColor;
        QPointF shadowShift;
        qreal shadowBlur = 0;
    };
    enum { TitleStyle, HighlightedStyle, SubtitleStyle };
    TextStyle styles[3];
    int stylesSerial = -1;
    const TextStyle& style(int which);
    void paintText(QPainter& painter, const QString& text, const QRectF& rect, const TextStyle& style,
                   ImageBrowserCell::TextCache& cache, bool highlighted);
    void moveSelection(int to, bool extend);
};

QString imageBrowserCacheKey(const QString& uid, quint64 version, int pixels);
inline constexpr qint64 DefaultImageCacheBytes = 96LL * 1024 * 1024;

} // namespace platform
