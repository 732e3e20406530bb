// The view itself: its data source and delegate, reloading, the geometry it
// answers (frames, hit tests, conversions, scrolling to an item), zoom, cell
// styles and text attributes.
#include "imagekit/ImageBrowserView.h"

#include "appkit/NibLoader.h"
#include "foundation/NotificationCenter.h"
#include "imagekit/ImageBrowserViewPrivate.h"

#include <QFontMetricsF>
#include <QScrollBar>

#include <cmath>
#include <unordered_map>

namespace platform {

namespace {
// The grid is one of the platform's own widget classes, known to every nib.
// The interface loader lies beneath this layer, so the grid registers itself
// with it when the library is loaded.
[[maybe_unused]] const bool registeredWithNibLoader = [] {
    // Runs during static initialisation; the returned true only gives the constant something to
    // hold.
    NibLoader::registerWidgetClass<ImageBrowserView>(QStringLiteral("ImageBrowserView"));
    return true;
}();
} // namespace

ImageBrowserViewPrivate::ImageBrowserViewPrivate(ImageBrowserView* view)
    : q(view)
{
    cache.setMaxCost(DefaultImageCacheBytes);
}

// The flag tells two null cases apart: a source that never was a QObject, whose plain pointer is
// still used, and a QObject that has since been destroyed, which must not be called.
ImageBrowserDataSource* ImageBrowserViewPrivate::source() const
{
    if (dataSourceIsObject && !dataSourceObject)
        return nullptr;
    return dataSource;
}

ImageBrowserDelegate* ImageBrowserViewPrivate::currentDelegate() const
{
    if (delegateIsObject && !delegateObject)
        return nullptr;
    return delegate;
}

// Fonts are measured only when there are items. An empty view stays unmeasured until cellSize()
// asks through measureTexts().
void ImageBrowserViewPrivate::relayout()
{
    layOut(count > 0);
}

// Rebuilds the geometry from viewport, zoom, style and count, then brings the scroll bar and the
// existing cells in line with it. With measureText false both text heights count as 0, and
// textsMeasured records that the result is provisional.
void ImageBrowserViewPrivate::layOut(bool measureText)
{
    textsMeasured = measureText;
    const bool titled = measureText && (cellsStyleMask & ImageBrowserView::IKCellsStyleTitled);
    const bool subtitled = measureText && (cellsStyleMask & ImageBrowserView::IKCellsStyleSubtitled);
    ImageBrowserLayout::Metrics metrics;
    metrics.viewport = QSizeF(q->viewport()->size());
    metrics.zoomValue = zoomValue;
    metrics.minimumImageSide = ImageBrowserView::MinimumImageSide;
    metrics.maximumImageSide = ImageBrowserView::MaximumImageSide;
    metrics.titleFontHeight = titled ? QFontMetricsF(q->titleFont()).height() : 0;
    metrics.subtitleFontHeight = subtitled ? QFontMetricsF(q->subtitleFont()).height() : 0;
    metrics.count = count;
    layout = ImageBrowserLayout(metrics);

    const qreal vh = metrics.viewport.height();
    QScrollBar* bar = q->verticalScrollBar();
    // Rounded up so the last fraction of a pixel can be reached: content of 1000.4 in a viewport
    // of 600 gives a maximum of 401. Content no taller than the viewport gives 0.
    bar->setRange(0, qMax(0, int(std::ceil(layout.contentHeight - vh))));
    bar->setPageStep(qMax(1, int(vh)));
    // A quarter of a row per step, but at least 20: a pitch of 200 scrolls by 50.
    bar->setSingleStep(qMax(20, int(layout.rowPitch / 4)));

    // Cells store their frame, so each existing one must be refreshed here; empty slots get theirs
    // in cellAt().
    for (std::size_t i = 0; i < cells.size(); ++i)
        if (cells[i])
            cells[i]->frame_ = frameAt(int(i));
}

void ImageBrowserViewPrivate::measureTexts()
{
    if (!textsMeasured)
        layOut(true);
}

// The scroll value counts downwards from the top of the content, and rangeBetween() is given the
// visible band in that direction. Callers treat first > last as nothing on screen.
QPair<int, int> ImageBrowserViewPrivate::visibleRange() const
{
    const qreal top = q->verticalScrollBar()->value();
    return layout.rangeBetween(top, top + q->viewport()->height());
}

// Makes the cell on first use and keeps it in its slot; an index outside the items gives null.
ImageBrowserCell* ImageBrowserViewPrivate::cellAt(int index)
{
    if (index < 0 || index >= count || std::size_t(index) >= cells.size())
        return nullptr;
    std::unique_ptr<ImageBrowserCell>& slot = cells[std::size_t(index)];
    if (!slot) {
        std::shared_ptr<ImageBrowserItem> item;
        if (ImageBrowserDataSource* s = source())
            item = s->imageBrowserItemAtIndex(q, index);
        std::unique_ptr<ImageBrowserCell> cell = q->newCellForRepresentedItem(item);
        // An override may return null; a plain cell then takes its place.
        if (!cell)
            cell = std::make_unique<ImageBrowserCell>();
        cell->view_ = q;
        cell->item_ = std::move(item);
        // Read through the cell, because the local pointer was emptied by the move above.
        cell->uid_ = cell->item_ ? cell->item_->imageUID() : QString();
        slot = std::move(cell);
    }
    // Refreshed on every call, not just on creation, since reloadData() may have put a kept cell
    // into a different slot.
    slot->index_ = index;
    slot->frame_ = frameAt(index);
    slot->selected_ = selection.contains(index);
    return slot.get();
}

// Repaints the frame together with the cell's selection frame, which need not lie inside it.
// Without a cell the frame alone is used.
void ImageBrowserViewPrivate::updateCell(int index)
{
    ImageBrowserCell* cell = std::size_t(index) < cells.size() ? cells[std::size_t(index)].get() : nullptr;
    QRectF r = frameAt(index);
    if (cell)
        r = r.united(cell->selectionFrame());
    // The margin of two pixels and the outward rounding keep fractional edges inside the repainted
    // area.
    q->viewport()->update(q->convertRectToViewport(r).adjusted(-2, -2, 2, 2).toAlignedRect());
}

// Reports the visible rectangle only when it differs from the last one reported, so callers may
// call it after any change of geometry.
void ImageBrowserViewPrivate::emitVisibleRect()
{
    const QRectF rect = q->visibleRect();
    if (rect == lastVisibleRect)
        return;
    // Stored before the signal, so a slot that leads back here with the same rectangle ends at the
    // test above.
    lastVisibleRect = rect;
    Q_EMIT q->visibleRectChanged(rect);
    if (postsBounds)
        NotificationCenter::defaultCenter().postNotification(NSViewBoundsDidChangeNotification, q);
}

ImageBrowserView::ImageBrowserView(QWidget* parent)
    : QAbstractScrollArea(parent)
    , d(std::make_unique<ImageBrowserViewPrivate>(this))
{
    // The callback uses d, so the decoder is made only once d exists, and the destructor drops it
    // while d is still whole.
    d->decoder = std::make_unique<ImageBrowserDecoder>(this, [this](const QString& key, const QImage& image) {
        d->imageDecoded(key, image);
    });
    // There is no horizontal scrolling, which is why the conversions pass x through unchanged.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the viewport before painting, so the paint code must cover the whole
    // area it is asked to draw.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, true);
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents, false);
    // Move events arrive only while a button is held.
    viewport()->setMouseTracking(false);
    d->relayout();   // no items yet: no font is measured
}

ImageBrowserView::~ImageBrowserView()
{
    d->decoder.reset();   // stops the reads before the cells go
}

// Stores the source without asking it for anything; the count and the cells stay as they are until
// reloadData().
void ImageBrowserView::setDataSource(ImageBrowserDataSource* dataSource)
{
    d->dataSource = dataSource;
    // A cross-cast: the interface does not derive from QObject, but the object behind it may. Null
    // stays null.
    d->dataSourceObject = dynamic_cast<QObject*>(dataSource);
    d->dataSourceIsObject = d->dataSourceObject != nullptr;
}

ImageBrowserDataSource* ImageBrowserView::dataSource() const { return d->source(); }

void ImageBrowserView::setDelegate(ImageBrowserDelegate* delegate)
{
    d->delegate = delegate;
    d->delegateObject = dynamic_cast<QObject*>(delegate);
    d->delegateIsObject = d->delegateObject != nullptr;
}

ImageBrowserDelegate* ImageBrowserView::delegate() const { return d->currentDelegate(); }

// Sets reusable cells aside, resets the slots and the geometry for the new count, puts the kept
// cells back on the visible indexes, and only then trims the selection, so listeners find the new
// list in place.
void ImageBrowserView::reloadData()
{
    ImageBrowserDataSource* source = d->source();
    const int count = source ? qMax(0, source->numberOfItemsInImageBrowser(this)) : 0;

    // Cells of items that stay on screen are kept, with the images they
    // show and the reads they wait for (a new cell would start from nothing).
    std::unordered_map<const ImageBrowserItem*, std::unique_ptr<ImageBrowserCell>> old;
    // The map is keyed by address. Each saved cell still holds its item, so that address cannot be
    // reused by a new item while the map lives.
    for (auto& cell : d->cells)
        if (cell && cell->item_ && (!cell->image_.isNull() || !cell->wantedKey_.isEmpty()))
            old.emplace(cell->item_.get(), std::move(cell));
    d->cells.clear();
    d->cells.resize(std::size_t(count));
    d->count = count;
    d->failed.clear();
    d->lastVisible.clear();
    d->relayout();

    const auto [first, last] = d->visibleRange();
    for (int index = first; index <= last && source; ++index) {
        std::shared_ptr<ImageBrowserItem> item = source->imageBrowserItemAtIndex(this, index);
        // A match moves the cell to its item's new index and leaves the map, so it is used once.
        // Cells left over are destroyed with the map.
        auto it = item ? old.find(item.get()) : old.end();
        if (it != old.end()) {
            d->cells[std::size_t(index)] = std::move(it->second);
            old.erase(it);
        }
        // Gives a kept cell its new index, frame and selected state, or makes a cell where the
        // slot is still empty.
        d->cellAt(index);
    }
    for (int index = first; index <= last; ++index)
        d->lastVisible.append(index);

    // The selection is kept by position, not by item: when the count falls from 10 to 6, {2,7}
    // becomes {2}.
    QSet<int> kept;
    for (int index : std::as_const(d->selection))
        if (index < count)
            kept.insert(index);
    // -1 means no anchor; the next extending move then selects a single item and sets a new one.
    if (d->anchor >= count)
        d->anchor = -1;
    if (d->cursor >= count)
        d->cursor = -1;
    // A press in progress holds on to indexes of the old list.
    if (d->pendingSingleSelect >= count)
        d->pendingSingleSelect = -1;
    // erase() returns the following element, which keeps the iterator valid while the set shrinks.
    for (auto it = d->rubberBase.begin(); it != d->rubberBase.end();)
        it = *it >= count ? d->rubberBase.erase(it) : std::next(it);
    d->setSelection(kept);
    // Needed even when the selection is unchanged, since the items at the same indexes may be
    // different ones.
    viewport()->update();
    d->emitVisibleRect();
}

int ImageBrowserView::numberOfItems() const { return d->count; }

// Scrolls as little as possible. With 300 to 700 visible, a band from 650 to 800 moves the bar to
// 400. The top edge is tested first, so it wins when a band sticks out at both ends.
void ImageBrowserView::scrollIndexToVisible(int index)
{
    if (index < 0 || index >= d->count)
        return;
    const auto [top, bottom] = d->layout.bandShowing(index);
    QScrollBar* bar = verticalScrollBar();
    const qreal height = viewport()->height();
    if (top < bar->value())
        bar->setValue(int(std::floor(top)));
    else if (bottom > bar->value() + height)
        bar->setValue(int(std::ceil(bottom - height)));
}

int ImageBrowserView::indexOfItemAtPoint(const QPointF& point) const
{
    const int index = d->layout.indexAtPoint(point);
    return index < 0 ? NSNotFound : index;
}

QRectF ImageBrowserView::itemFrameAtIndex(int index) const { return d->frameAt(index); }

QList<int> ImageBrowserView::visibleItemIndexes() const
{
    QList<int> list;
    const auto [first, last] = d->visibleRange();
    for (int index = first; index <= last; ++index)
        list.append(index);
    return list;
}

ImageBrowserCell* ImageBrowserView::cellForItemAtIndex(int index) { return d->cellAt(index); }

float ImageBrowserView::zoomValue() const { return d->zoomValue; }
int ImageBrowserView::cellsStyleMask() const { return d->cellsStyleMask; }
std::optional<Layer> ImageBrowserView::backgroundLayer() const { return d->backgroundLayer; }
bool ImageBrowserView::postsBoundsChangedNotifications() const { return d->postsBounds; }
void ImageBrowserView::setPostsBoundsChangedNotifications(bool posts) { d->postsBounds = posts; }

// Keeps the first visible item at the same height in the viewport. If its top lies at 200 in the
// content and the bar is at 250, the offset is -50; when zooming moves that top to 300, the bar
// goes to 350.
void ImageBrowserView::setZoomValue(float zoomValue)
{
    // NaN equals nothing, itself included, so the comparison alone would never stop it.
    if (std::isnan(zoomValue) || zoomValue == d->zoomValue)
        return;
    // Keep the first item on screen where it stands.
    const auto [first, last] = d->visibleRange();
    const bool anchored = first <= last && d->count > 0;
    qreal offset = 0;
    // Must be taken before relayout(), which replaces the layout and may clamp the scroll value.
    if (anchored)
        offset = d->layout.contentHeight - (d->frameAt(first).y() + d->layout.cellHeight) - verticalScrollBar()->value();
    d->zoomValue = zoomValue;
    d->relayout();
    if (anchored) {
        const QRectF frame = d->frameAt(first);
        verticalScrollBar()->setValue(int(std::round(d->layout.contentHeight - (frame.y() + frame.height()) - offset)));
    }
    viewport()->update();
    Q_EMIT zoomValueChanged(d->zoomValue);
    d->emitVisibleRect();
}

QSizeF ImageBrowserView::cellSize() const
{
    // May lay out again although this method is const, because the height depends on the fonts,
    // which an empty view has not measured yet.
    d->measureTexts();
    return QSizeF(d->layout.cellWidth, d->layout.cellHeight);
}

void ImageBrowserView::setCellsStyleMask(int mask)
{
    if (mask == d->cellsStyleMask)
        return;
    d->cellsStyleMask = mask;
    // Titles and subtitles add to the cell height, so switching them moves the rows and can change
    // the scroll range.
    d->relayout();
    viewport()->update();
    d->emitVisibleRect();
}

void ImageBrowserView::setBackgroundLayer(const std::optional<Layer>& layer)
{
    d->backgroundLayer = layer;
    d->background = QPixmap();
    viewport()->update();
}

// Replaces the whole dictionary rather than merging into it. A value that does not convert to a
// map becomes an empty one, which brings back the default fonts.
void ImageBrowserView::setValue(const QVariant& value, const QString& forKey)
{
    QVariantMap* target = nullptr;
    if (forKey == IKImageBrowserCellsTitleAttributesKey)
        target = &d->titleAttributes;
    else if (forKey == IKImageBrowserCellsHighlightedTitleAttributesKey)
        target = &d->highlightedTitleAttributes;
    else if (forKey == IKImageBrowserCellsSubtitleAttributesKey)
        target = &d->subtitleAttributes;
    if (!target)
        return;
    *target = value.toMap();
    ++d->fontSerial;
    d->relayout();
    viewport()->update();
    d->emitVisibleRect();
}

// Answers a copy with the font filled in when none was set; the stored dictionary stays as it was.
// Highlighted titles fall back to the ordinary title font.
QVariant ImageBrowserView::valueForKey(const QString& key) const
{
    QVariantMap map;
    QFont font;
    if (key == IKImageBrowserCellsTitleAttributesKey) {
        map = d->titleAttributes;
        font = titleFont();
    } else if (key == IKImageBrowserCellsHighlightedTitleAttributesKey) {
        map = d->highlightedTitleAttributes;
        font = map.value(TextAttribute::Font).value<QFont>();
        if (!map.contains(TextAttribute::Font))
            font = titleFont();
    } else if (key == IKImageBrowserCellsSubtitleAttributesKey) {
        map = d->subtitleAttributes;
        font = subtitleFont();
    } else {
        return {};
    }
    if (!map.contains(TextAttribute::Font))
        map.insert(TextAttribute::Font, font);
    return map;
}

QFont ImageBrowserView::titleFont() const
{
    const QVariant value = d->titleAttributes.value(TextAttribute::Font);
    return value.canConvert<QFont>() && value.isValid() ? value.value<QFont>() : font();
}

QFont ImageBrowserView::subtitleFont() const
{
    const QVariant value = d->subtitleAttributes.value(TextAttribute::Font);
    if (value.canConvert<QFont>() && value.isValid())
        return value.value<QFont>();
    QFont small = font();
    // 85 percent of the view's font, but at least 6 points: 13 gives 11.05, while 7 would give
    // 5.95 and is raised to 6.
    small.setPointSizeF(qMax(6.0, small.pointSizeF() * 0.85));
    return small;
}

QRectF ImageBrowserView::visibleRect() const
{
    const qreal height = viewport()->height();
    // With content 1000 high and a viewport of 400, scroll value 0 gives y = 600 and the end of
    // the range, 600, gives y = 0.
    return QRectF(0, d->layout.contentHeight - verticalScrollBar()->value() - height, viewport()->width(), height);
}

QSizeF ImageBrowserView::contentSize() const { return QSizeF(d->layout.contentWidth, d->layout.contentHeight); }

QPointF ImageBrowserView::convertPointFromViewport(const QPointF& p) const
{
    // Flips y: with content 1000 high and the bar at 200, viewport y 50 becomes 750, and
    // convertPointToViewport() turns 750 back into 50.
    return QPointF(p.x(), d->layout.contentHeight - (p.y() + verticalScrollBar()->value()));
}

QPointF ImageBrowserView::convertPointToViewport(const QPointF& p) const
{
    return QPointF(p.x(), d->layout.contentHeight - p.y() - verticalScrollBar()->value());
}

QRectF ImageBrowserView::convertRectToViewport(const QRectF& r) const
{
    // The origin changes from the bottom-left to the top-left corner, so the height is subtracted
    // too: y 700 and height 100, in content of 1000 scrolled by 200, gives 0.
    return QRectF(r.x(), d->layout.contentHeight - r.y() - r.height() - verticalScrollBar()->value(), r.width(),
                  r.height());
}

QRectF ImageBrowserView::convertRectFromViewport(const QRectF& r) const
{
    return QRectF(r.x(), d->layout.contentHeight - (r.y() + r.height() + verticalScrollBar()->value()), r.width(),
                  r.height());
}

// The base ignores the item. cellAt() sets view, item and uid after this returns, so an override
// cannot read them from the new cell yet.
std::unique_ptr<ImageBrowserCell> ImageBrowserView::newCellForRepresentedItem(const std::shared_ptr<ImageBrowserItem>&)
{
    return std::make_unique<ImageBrowserCell>();
}

} // namespace platform
