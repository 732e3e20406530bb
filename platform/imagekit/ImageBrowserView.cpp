#include "imagekit/ImageBrowserView.h"

#include "appkit/NibLoader.h"
#include "foundation/NotificationCenter.h"
#include "imagekit/ImageBrowserViewPrivate.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSizeF>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace platform {

namespace {
constexpr qreal Spacing = 10.0;        // between cells and around them
constexpr qreal TextGap = 2.0;         // added to each text line's height
constexpr qint64 DefaultCacheBytes = 96LL * 1024 * 1024;

QString pathForRepresentation(const QUrl& url)
{
    if (url.isEmpty())
        return {};
    if (url.isLocalFile())
        return url.toLocalFile();
    if (url.scheme().isEmpty())
        return url.path();   // a plain path (the path representation type)
    return {};               // remote URLs are not read by the grid
}

// The grid is one of the platform's own widget classes, known to every nib.
// The interface loader lies beneath this layer, so the grid registers itself
// with it when the library is loaded.
[[maybe_unused]] const bool registeredWithNibLoader = [] {
    NibLoader::registerWidgetClass<ImageBrowserView>(QStringLiteral("ImageBrowserView"));
    return true;
}();
} // namespace

QString imageBrowserCacheKey(const QString& uid, quint64 version, int pixels)
{
    return uid + QChar(0x1f) + QString::number(version) + QLatin1Char('@') + QString::number(pixels);
}

ImageBrowserViewPrivate::ImageBrowserViewPrivate(ImageBrowserView* view)
    : q(view)
{
    cache.setMaxCost(DefaultCacheBytes);
}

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

// --- layout ---------------------------------------------------------------

void ImageBrowserViewPrivate::relayout()
{
    ImageBrowserLayout l;
    const QSize viewportSize = q->viewport()->size();
    const qreal vw = viewportSize.width();
    const qreal vh = viewportSize.height();
    const qreal zoom = std::isfinite(q->zoomValue_) ? qBound(0.0f, q->zoomValue_, 1.0f) : 0.5f;
    l.imageSide = std::round(ImageBrowserView::MinimumImageSide
                             + zoom * (ImageBrowserView::MaximumImageSide - ImageBrowserView::MinimumImageSide));
    if (q->cellsStyleMask_ & ImageBrowserView::IKCellsStyleTitled)
        l.titleHeight = std::ceil(QFontMetricsF(q->titleFont()).height()) + TextGap;
    if (q->cellsStyleMask_ & ImageBrowserView::IKCellsStyleSubtitled)
        l.subtitleHeight = std::ceil(QFontMetricsF(q->subtitleFont()).height()) + TextGap;
    l.cellWidth = l.imageSide;
    l.cellHeight = l.imageSide + l.titleHeight + l.subtitleHeight;
    l.columns = qMax(1, int(std::floor((vw - Spacing) / (l.cellWidth + Spacing))));
    l.horizontalGap = qMax(Spacing, (vw - l.columns * l.cellWidth) / (l.columns + 1));
    if (l.columns == 1 && vw < l.cellWidth + 2 * Spacing)
        l.horizontalGap = Spacing;
    l.rowPitch = l.cellHeight + Spacing;
    l.topMargin = Spacing;
    l.rows = count == 0 ? 0 : (count + l.columns - 1) / l.columns;
    l.contentWidth = qMax(vw, l.horizontalGap * 2 + l.cellWidth);
    l.contentHeight = qMax(vh, l.topMargin + l.rows * l.rowPitch);
    layout = l;

    QScrollBar* bar = q->verticalScrollBar();
    bar->setRange(0, qMax(0, int(std::ceil(l.contentHeight - vh))));
    bar->setPageStep(qMax(1, int(vh)));
    bar->setSingleStep(qMax(20, int(l.rowPitch / 4)));

    for (std::size_t i = 0; i < cells.size(); ++i)
        if (cells[i])
            cells[i]->frame_ = frameAt(int(i));
}

QRectF ImageBrowserViewPrivate::frameAt(int index) const
{
    if (index < 0 || index >= count)
        return {};
    const ImageBrowserLayout& l = layout;
    const int row = index / l.columns;
    const int column = index % l.columns;
    const qreal x = l.horizontalGap + column * (l.cellWidth + l.horizontalGap);
    const qreal top = l.topMargin + row * l.rowPitch;   // from the content's top, y down
    return QRectF(x, l.contentHeight - top - l.cellHeight, l.cellWidth, l.cellHeight);
}

QPair<int, int> ImageBrowserViewPrivate::visibleRange() const
{
    if (count == 0)
        return {0, -1};
    const qreal top = q->verticalScrollBar()->value();
    const qreal bottom = top + q->viewport()->height();
    const int firstRow = qMax(0, int(std::floor((top - layout.topMargin) / layout.rowPitch)));
    const int lastRow = qMin(layout.rows - 1, int(std::floor((bottom - layout.topMargin) / layout.rowPitch)));
    if (lastRow < firstRow)
        return {0, -1};
    return {firstRow * layout.columns, qMin(count - 1, (lastRow + 1) * layout.columns - 1)};
}

QList<int> ImageBrowserViewPrivate::indexesInRect(const QRectF& gridRect) const
{
    QList<int> found;
    if (count == 0 || gridRect.isNull())
        return found;
    const QRectF r = gridRect.normalized();
    const qreal top = layout.contentHeight - (r.y() + r.height());
    const qreal bottom = layout.contentHeight - r.y();
    const int firstRow = qMax(0, int(std::floor((top - layout.topMargin) / layout.rowPitch)));
    const int lastRow = qMin(layout.rows - 1, int(std::floor((bottom - layout.topMargin) / layout.rowPitch)));
    const qreal pitch = layout.cellWidth + layout.horizontalGap;
    const int firstColumn = qMax(0, int(std::floor((r.x() - layout.horizontalGap) / pitch)));
    const int lastColumn = qMin(layout.columns - 1, int(std::floor((r.x() + r.width() - layout.horizontalGap) / pitch)));
    for (int row = firstRow; row <= lastRow; ++row)
        for (int column = firstColumn; column <= lastColumn; ++column) {
            const int index = row * layout.columns + column;
            if (index < count && frameAt(index).intersects(r))
                found.append(index);
        }
    return found;
}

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
        if (!cell)
            cell = std::make_unique<ImageBrowserCell>();
        cell->view_ = q;
        cell->item_ = std::move(item);
        cell->uid_ = cell->item_ ? cell->item_->imageUID() : QString();
        slot = std::move(cell);
    }
    slot->index_ = index;
    slot->frame_ = frameAt(index);
    slot->selected_ = selection.contains(index);
    return slot.get();
}

void ImageBrowserViewPrivate::updateCell(int index)
{
    ImageBrowserCell* cell = std::size_t(index) < cells.size() ? cells[std::size_t(index)].get() : nullptr;
    QRectF r = frameAt(index);
    if (cell)
        r = r.united(cell->selectionFrame());
    q->viewport()->update(q->convertRectToViewport(r).adjusted(-2, -2, 2, 2).toAlignedRect());
}

// --- selection --------------------------------------------------------------

void ImageBrowserViewPrivate::setSelection(const QSet<int>& newSelection, bool notify)
{
    if (newSelection == selection)
        return;
    QSet<int> changed = newSelection;
    changed.unite(selection);
    changed.subtract(QSet<int>(newSelection).intersect(selection));
    selection = newSelection;
    const auto [first, last] = visibleRange();
    for (int index : std::as_const(changed)) {
        if (std::size_t(index) < cells.size() && cells[std::size_t(index)])
            cells[std::size_t(index)]->selected_ = selection.contains(index);
        if (index >= first && index <= last)
            updateCell(index);
    }
    if (!notify)
        return;
    if (ImageBrowserDelegate* dg = currentDelegate())
        dg->imageBrowserSelectionDidChange(q);
    Q_EMIT q->selectionDidChange();
}

void ImageBrowserViewPrivate::moveSelection(int to, bool extend)
{
    if (count == 0)
        return;
    to = qBound(0, to, count - 1);
    QSet<int> next;
    if (extend && anchor >= 0 && anchor < count) {
        for (int i = qMin(anchor, to); i <= qMax(anchor, to); ++i)
            next.insert(i);
    } else {
        next.insert(to);
        anchor = to;
    }
    cursor = to;
    setSelection(next);
    q->scrollIndexToVisible(to);
}

// --- images ---------------------------------------------------------------

int ImageBrowserViewPrivate::pixelSideFor(const ImageBrowserCell*) const
{
    // Read at the size shown, so that painting copies the pixels unscaled.
    // While a pinch runs, cells keep showing what they have (scaled) and only
    // the newest size asked for is read.
    return qMax(1, int(std::ceil(qMax<qreal>(1.0, layout.imageSide - 8.0) * q->devicePixelRatioF())));
}

void ImageBrowserViewPrivate::ensureImage(ImageBrowserCell* cell)
{
    const std::shared_ptr<ImageBrowserItem>& item = cell->item_;
    if (!item) {
        cell->state_ = ImageBrowserCell::ImageStateNoImage;
        return;
    }
    const quint64 version = item->imageVersion();
    const int pixels = pixelSideFor(cell);
    const QString key = imageBrowserCacheKey(cell->uid_, version, pixels);
    cell->wantedKey_ = key;
    cell->wantedVersion_ = version;
    if (cell->imageKey_ == key && !cell->image_.isNull()) {
        cell->state_ = ImageBrowserCell::ImageStateReady;
        return;
    }
    if (const QImage* hit = cache.object(key)) {
        cell->image_ = *hit;
        cell->imageKey_ = key;
        cell->imageVersion_ = version;
        cell->state_ = ImageBrowserCell::ImageStateReady;
        return;
    }
    // Not at this size: what is shown meanwhile decides the state.
    if (!cell->image_.isNull())
        cell->state_ = cell->imageVersion_ == version ? ImageBrowserCell::ImageStateReady
                                                      : ImageBrowserCell::ImageStateInvalid;
    else
        cell->state_ = ImageBrowserCell::ImageStateNoImage;
    if (failed.contains(key)) {
        if (cell->image_.isNull() || cell->imageVersion_ != version)
            cell->state_ = ImageBrowserCell::ImageStateInvalid;
        return;
    }
    if (decoder->isPending(key))
        return;
    const QUrl url = item->imageRepresentation();
    const QString path = pathForRepresentation(url);
    if (path.isEmpty()) {
        if (!url.isEmpty())
            failed.insert(key);   // a remote URL: nothing the grid can read
        return;
    }
    decoder->request(key, path, pixels);
}

void ImageBrowserViewPrivate::imageDecoded(const QString& key, const QImage& image)
{
    if (image.isNull())
        failed.insert(key);
    else
        cache.insert(key, new QImage(image), qMax<qsizetype>(1, image.sizeInBytes()));
    const auto [first, last] = visibleRange();
    for (int index = first; index <= last; ++index) {
        ImageBrowserCell* cell = std::size_t(index) < cells.size() ? cells[std::size_t(index)].get() : nullptr;
        if (!cell || cell->wantedKey_ != key)
            continue;
        if (image.isNull()) {
            if (cell->image_.isNull() || cell->state_ != ImageBrowserCell::ImageStateReady)
                cell->state_ = ImageBrowserCell::ImageStateInvalid;
        } else {
            // The item may have moved to a newer version while this one was
            // read: shown all the same, as an older image, until the next paint
            // asks for the new one.
            cell->image_ = image;
            cell->imageKey_ = key;
            cell->imageVersion_ = cell->wantedVersion_;
            const bool current = !cell->item_ || cell->item_->imageVersion() == cell->wantedVersion_;
            cell->state_ = current ? ImageBrowserCell::ImageStateReady : ImageBrowserCell::ImageStateInvalid;
        }
        updateCell(index);
    }
}

void ImageBrowserViewPrivate::releaseImages(const QList<int>& nowVisible)
{
    // Cells that left the screen give their images back to the cache's bound.
    const QSet<int> keep(nowVisible.begin(), nowVisible.end());
    for (int index : std::as_const(lastVisible)) {
        if (keep.contains(index) || std::size_t(index) >= cells.size() || !cells[std::size_t(index)])
            continue;
        ImageBrowserCell* cell = cells[std::size_t(index)].get();
        cell->image_ = QImage();
        cell->imageKey_.clear();
        cell->wantedKey_.clear();
        cell->state_ = ImageBrowserCell::ImageStateNoImage;
        for (ImageBrowserCell::TextCache* text : {&cell->title_, &cell->subtitle_}) {
            text->laidOut = QStaticText();
            text->paintedSerial = -1;
        }
    }
    lastVisible = nowVisible;
    QSet<QString> wanted;
    for (int index : nowVisible)
        if (std::size_t(index) < cells.size() && cells[std::size_t(index)])
            wanted.insert(cells[std::size_t(index)]->wantedKey_);
    decoder->retainOnly(wanted);
}

void ImageBrowserViewPrivate::emitVisibleRect()
{
    const QRectF rect = q->visibleRect();
    if (rect == lastVisibleRect)
        return;
    lastVisibleRect = rect;
    Q_EMIT q->visibleRectChanged(rect);
    if (q->postsBounds_)
        NotificationCenter::defaultCenter().postNotification(NSViewBoundsDidChangeNotification, q);
}

// --- painting ---------------------------------------------------------------

namespace {
void paintLayerAt(QPainter& painter, const ImageBrowserView* view, const Layer& layer, const QPointF& gridOrigin)
{
    layer.paintInRect(painter, view->convertRectToViewport(QRectF(gridOrigin, layer.frame.size())));
}
} // namespace

const ImageBrowserViewPrivate::TextStyle& ImageBrowserViewPrivate::style(int which)
{
    if (stylesSerial != fontSerial) {
        const QString keys[3] = {IKImageBrowserCellsTitleAttributesKey, IKImageBrowserCellsHighlightedTitleAttributesKey,
                                 IKImageBrowserCellsSubtitleAttributesKey};
        for (int i = 0; i < 3; ++i) {
            const QVariantMap attributes = q->valueForKey(keys[i]).toMap();
            TextStyle& s = styles[i];
            s.font = attributes.value(TextAttribute::Font).value<QFont>();
            s.color = attributes.value(TextAttribute::ForegroundColor).value<QColor>();
            if (!s.color.isValid())
                s.color = q->palette().color(i == HighlightedStyle ? QPalette::HighlightedText
                                             : i == SubtitleStyle  ? QPalette::PlaceholderText
                                                                   : QPalette::Text);
            const QVariantMap shadow = attributes.value(TextAttribute::Shadow).toMap();
            s.shadow = !shadow.isEmpty();
            s.shadowColor = shadow.value(TextAttribute::ShadowColor).value<QColor>();
            if (!s.shadowColor.isValid())
                s.shadowColor = QColor(0, 0, 0, 85);
            const QSizeF offset = shadow.value(TextAttribute::ShadowOffset).toSizeF();
            s.shadowShift = QPointF(offset.width(), -offset.height());   // y up to y down
            s.shadowBlur = shadow.value(TextAttribute::ShadowBlurRadius).toDouble();
        }
        stylesSerial = fontSerial;
    }
    return styles[which];
}

void ImageBrowserViewPrivate::paintText(QPainter& painter, const QString& text, const QRectF& gridRect,
                                        const TextStyle& style, ImageBrowserCell::TextCache& textCache,
                                        bool highlighted)
{
    if (text.isEmpty() || gridRect.height() <= 0 || gridRect.width() <= 0)
        return;
    const QRectF rect = q->convertRectToViewport(gridRect);
    if (textCache.paintedText != text || textCache.paintedWidth != rect.width() || textCache.paintedSerial != fontSerial
        || textCache.paintedHighlighted != highlighted) {
        textCache.paintedText = text;
        textCache.paintedWidth = rect.width();
        textCache.paintedSerial = fontSerial;
        textCache.paintedHighlighted = highlighted;
        textCache.laidOut.setText(QFontMetricsF(style.font).elidedText(text, Qt::ElideMiddle, rect.width() - 4.0));
        textCache.laidOut.setTextFormat(Qt::PlainText);
        textCache.laidOut.prepare(QTransform(), style.font);
    }
    painter.setFont(style.font);
    if (highlighted) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(q->palette().color(QPalette::Highlight));
        painter.drawRoundedRect(rect, rect.height() / 2.0, rect.height() / 2.0);
    }
    const QSizeF size = textCache.laidOut.size();
    const QPointF origin(rect.x() + (rect.width() - size.width()) / 2.0, rect.y() + (rect.height() - size.height()) / 2.0);
    if (style.shadow) {
        if (style.shadowBlur > 0.0) {
            // A soft shadow: a few faint copies around the offset position.
            QColor faint = style.shadowColor;
            faint.setAlphaF(faint.alphaF() / 3.0);
            painter.setPen(faint);
            const qreal r = style.shadowBlur / 2.0;
            for (const QPointF around : {QPointF(-r, 0), QPointF(r, 0), QPointF(0, -r), QPointF(0, r)})
                painter.drawStaticText(origin + style.shadowShift + around, textCache.laidOut);
        }
        painter.setPen(style.shadowColor);
        painter.drawStaticText(origin + style.shadowShift, textCache.laidOut);
    }
    painter.setPen(style.color);
    painter.drawStaticText(origin, textCache.laidOut);
}

void ImageBrowserViewPrivate::paintCell(QPainter& painter, ImageBrowserCell* cell)
{
    const QRectF frame = cell->frame();
    if (auto layer = cell->layerForType(ImageBrowserCellLayerType::Background))
        paintLayerAt(painter, q, *layer, frame.topLeft());

    const QRectF imageFrame = cell->imageFrame();
    std::optional<Layer> selectionLayer;
    if (cell->selected_) {
        selectionLayer = cell->layerForType(ImageBrowserCellLayerType::Selection);
        if (!selectionLayer) {
            QColor highlight = q->palette().color(QPalette::Highlight);
            highlight.setAlpha(110);
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setPen(Qt::NoPen);
            painter.setBrush(highlight);
            painter.drawRoundedRect(q->convertRectToViewport(cell->selectionFrame()), 6, 6);
        }
    }

    if (!cell->image_.isNull()) {
        const QRectF target = q->convertRectToViewport(imageFrame);
        if (q->cellsStyleMask_ & ImageBrowserView::IKCellsStyleShadowed) {
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setPen(Qt::NoPen);
            for (int i = 3; i >= 1; --i) {
                painter.setBrush(QColor(0, 0, 0, 22));
                painter.drawRoundedRect(target.translated(1, 2).adjusted(-i, -i, i, i), i + 1, i + 1);
            }
        }
        const bool exact = std::abs(target.width() * q->devicePixelRatioF() - cell->image_.width()) < 1.0;
        painter.setRenderHint(QPainter::SmoothPixmapTransform, !exact);
        painter.drawImage(target, cell->image_);
        if (q->cellsStyleMask_ & ImageBrowserView::IKCellsStyleOutlined) {
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.setPen(q->palette().color(QPalette::Mid));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(target.adjusted(-0.5, -0.5, -0.5, -0.5));
        }
    } else if (auto placeholder = cell->layerForType(ImageBrowserCellLayerType::PlaceHolder)) {
        paintLayerAt(painter, q, *placeholder, cell->imageContainerFrame().topLeft());
    } else {
        QColor shade = q->palette().color(QPalette::Mid);
        shade.setAlpha(60);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(shade);
        painter.drawRoundedRect(q->convertRectToViewport(imageFrame), 4, 4);
    }

    if (selectionLayer)
        paintLayerAt(painter, q, *selectionLayer, imageFrame.topLeft());

    if (cell->item_) {
        if (layout.titleHeight > 0) {
            const bool highlighted = cell->selected_;
            paintText(painter, cell->item_->imageTitle(), cell->titleFrame(),
                      style(highlighted ? HighlightedStyle : TitleStyle), cell->title_, highlighted);
        }
        if (layout.subtitleHeight > 0)
            paintText(painter, cell->item_->imageSubtitle(), cell->subtitleFrame(), style(SubtitleStyle),
                      cell->subtitle_, false);
    }

    if (auto layer = cell->layerForType(ImageBrowserCellLayerType::Foreground))
        paintLayerAt(painter, q, *layer, frame.topLeft());
}

// --- the view -----------------------------------------------------------------

ImageBrowserView::ImageBrowserView(QWidget* parent)
    : QAbstractScrollArea(parent)
    , d(std::make_unique<ImageBrowserViewPrivate>(this))
{
    d->decoder = std::make_unique<ImageBrowserDecoder>(this, [this](const QString& key, const QImage& image) {
        d->imageDecoded(key, image);
    });
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, true);
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents, false);
    viewport()->setMouseTracking(false);
    d->relayout();
}

ImageBrowserView::~ImageBrowserView()
{
    d->decoder.reset();   // stops the reads before the cells go
}

void ImageBrowserView::setDataSource(ImageBrowserDataSource* dataSource)
{
    d->dataSource = dataSource;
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

void ImageBrowserView::reloadData()
{
    ImageBrowserDataSource* source = d->source();
    const int count = source ? qMax(0, source->numberOfItemsInImageBrowser(this)) : 0;

    // Cells of items that stay on screen are kept (with their images).
    std::unordered_map<const ImageBrowserItem*, std::unique_ptr<ImageBrowserCell>> old;
    for (auto& cell : d->cells)
        if (cell && cell->item_ && !cell->image_.isNull())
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
        auto it = item ? old.find(item.get()) : old.end();
        if (it != old.end()) {
            d->cells[std::size_t(index)] = std::move(it->second);
            old.erase(it);
        }
        d->cellAt(index);
    }
    for (int index = first; index <= last; ++index)
        d->lastVisible.append(index);

    QSet<int> kept;
    for (int index : std::as_const(d->selection))
        if (index < count)
            kept.insert(index);
    if (d->anchor >= count)
        d->anchor = -1;
    if (d->cursor >= count)
        d->cursor = -1;
    // A press in progress holds on to indexes of the old list.
    if (d->pendingSingleSelect >= count)
        d->pendingSingleSelect = -1;
    for (auto it = d->rubberBase.begin(); it != d->rubberBase.end();)
        it = *it >= count ? d->rubberBase.erase(it) : std::next(it);
    d->setSelection(kept);
    viewport()->update();
    d->emitVisibleRect();
}

int ImageBrowserView::numberOfItems() const { return d->count; }

QList<int> ImageBrowserView::selectionIndexes() const
{
    QList<int> list(d->selection.begin(), d->selection.end());
    std::sort(list.begin(), list.end());
    return list;
}

void ImageBrowserView::setSelectionIndexes(const QList<int>& indexes, bool byExtendingSelection)
{
    QSet<int> next = byExtendingSelection ? d->selection : QSet<int>();
    for (int index : indexes)
        if (index >= 0 && index < d->count)
            next.insert(index);
    d->setSelection(next);
}

void ImageBrowserView::scrollIndexToVisible(int index)
{
    if (index < 0 || index >= d->count)
        return;
    const QRectF frame = d->frameAt(index);
    const qreal top = d->layout.contentHeight - (frame.y() + frame.height()) - Spacing;
    const qreal bottom = d->layout.contentHeight - frame.y() + Spacing;
    QScrollBar* bar = verticalScrollBar();
    const qreal height = viewport()->height();
    if (top < bar->value())
        bar->setValue(int(std::floor(top)));
    else if (bottom > bar->value() + height)
        bar->setValue(int(std::ceil(bottom - height)));
}

int ImageBrowserView::indexOfItemAtPoint(const QPointF& point) const
{
    const QList<int> hits = d->indexesInRect(QRectF(point, QSizeF(0.001, 0.001)));
    for (int index : hits)
        if (d->frameAt(index).contains(point))
            return index;
    return NSNotFound;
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

void ImageBrowserView::setZoomValue(float zoomValue)
{
    if (std::isnan(zoomValue) || zoomValue == zoomValue_)
        return;
    // Keep the first item on screen where it stands.
    const auto [first, last] = d->visibleRange();
    const bool anchored = first <= last && d->count > 0;
    qreal offset = 0;
    if (anchored)
        offset = d->layout.contentHeight - (d->frameAt(first).y() + d->layout.cellHeight) - verticalScrollBar()->value();
    zoomValue_ = zoomValue;
    d->relayout();
    if (anchored) {
        const QRectF frame = d->frameAt(first);
        verticalScrollBar()->setValue(int(std::round(d->layout.contentHeight - (frame.y() + frame.height()) - offset)));
    }
    viewport()->update();
    Q_EMIT zoomValueChanged(zoomValue_);
    d->emitVisibleRect();
}

QSizeF ImageBrowserView::cellSize() const { return QSizeF(d->layout.cellWidth, d->layout.cellHeight); }

void ImageBrowserView::setCellsStyleMask(int mask)
{
    if (mask == cellsStyleMask_)
        return;
    cellsStyleMask_ = mask;
    d->relayout();
    viewport()->update();
    d->emitVisibleRect();
}

void ImageBrowserView::setBackgroundLayer(const std::optional<Layer>& layer)
{
    backgroundLayer_ = layer;
    d->background = QPixmap();
    viewport()->update();
}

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
    small.setPointSizeF(qMax(6.0, small.pointSizeF() * 0.85));
    return small;
}

QRectF ImageBrowserView::visibleRect() const
{
    const qreal height = viewport()->height();
    return QRectF(0, d->layout.contentHeight - verticalScrollBar()->value() - height, viewport()->width(), height);
}

QSizeF ImageBrowserView::contentSize() const { return QSizeF(d->layout.contentWidth, d->layout.contentHeight); }

QPointF ImageBrowserView::convertPointFromViewport(const QPointF& p) const
{
    return QPointF(p.x(), d->layout.contentHeight - (p.y() + verticalScrollBar()->value()));
}

QPointF ImageBrowserView::convertPointToViewport(const QPointF& p) const
{
    return QPointF(p.x(), d->layout.contentHeight - p.y() - verticalScrollBar()->value());
}

QRectF ImageBrowserView::convertRectToViewport(const QRectF& r) const
{
    return QRectF(r.x(), d->layout.contentHeight - r.y() - r.height() - verticalScrollBar()->value(), r.width(),
                  r.height());
}

QRectF ImageBrowserView::convertRectFromViewport(const QRectF& r) const
{
    return QRectF(r.x(), d->layout.contentHeight - (r.y() + r.height() + verticalScrollBar()->value()), r.width(),
                  r.height());
}

void ImageBrowserView::setImageCacheLimit(qint64 bytes) { d->cache.setMaxCost(qMax<qint64>(0, bytes)); }
qint64 ImageBrowserView::imageCacheLimit() const { return d->cache.maxCost(); }

std::unique_ptr<ImageBrowserCell> ImageBrowserView::newCellForRepresentedItem(const std::shared_ptr<ImageBrowserItem>&)
{
    return std::make_unique<ImageBrowserCell>();
}

void ImageBrowserView::magnifyWithEvent(QNativeGestureEvent* event)
{
    const double next = qBound(0.0, double(zoomValue_) + event->value(), 1.0);
    setZoomValue(float(next));
    event->accept();
}

// --- events -------------------------------------------------------------------

void ImageBrowserView::keyPressEvent(QKeyEvent* event)
{
    if (d->count == 0) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        QSet<int> all;
        all.reserve(d->count);
        for (int i = 0; i < d->count; ++i)
            all.insert(i);
        d->setSelection(all);
        event->accept();
        return;
    }
    const bool extend = event->modifiers().testFlag(Qt::ShiftModifier);
    const int columns = d->layout.columns;
    int current = d->cursor;
    if (current < 0 || current >= d->count)
        current = d->selection.isEmpty() ? -1 : *std::max_element(d->selection.begin(), d->selection.end());
    const int rowsPerPage = qMax(1, int(viewport()->height() / d->layout.rowPitch));
    int target = -1;
    switch (event->key()) {
    case Qt::Key_Left: target = current < 0 ? 0 : qMax(0, current - 1); break;
    case Qt::Key_Right: target = current < 0 ? 0 : qMin(d->count - 1, current + 1); break;
    case Qt::Key_Up: target = current < 0 ? 0 : (current - columns >= 0 ? current - columns : current); break;
    case Qt::Key_Down:
        if (current < 0)
            target = 0;
        else if (current / columns < d->layout.rows - 1)
            target = qMin(d->count - 1, current + columns);
        else
            target = current;
        break;
    case Qt::Key_Home: target = 0; break;
    case Qt::Key_End: target = d->count - 1; break;
    case Qt::Key_PageUp: target = current < 0 ? 0 : qMax(current % columns, current - rowsPerPage * columns); break;
    case Qt::Key_PageDown: target = current < 0 ? 0 : qMin(d->count - 1, current + rowsPerPage * columns); break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    d->moveSelection(target, extend);
    event->accept();
}

void ImageBrowserView::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    const QPointF point = convertPointFromViewport(event->position());
    const int index = indexOfItemAtPoint(point);
    d->pressPoint = event->position();
    d->pressIndex = index;
    d->pressMoved = false;
    d->pendingSingleSelect = -1;
    d->rubberBanding = false;
    const Qt::KeyboardModifiers modifiers = event->modifiers();

    if (event->button() == Qt::RightButton) {
        if (index != NSNotFound) {
            if (!d->selection.contains(index)) {
                d->anchor = d->cursor = index;
                d->setSelection({index});
            }
            if (ImageBrowserDelegate* dg = d->currentDelegate())
                dg->imageBrowserCellWasRightClickedAtIndex(this, index, event);
        }
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    if (index != NSNotFound) {
        if (modifiers.testFlag(Qt::ControlModifier)) {
            QSet<int> next = d->selection;
            if (!next.remove(index))
                next.insert(index);
            d->anchor = d->cursor = index;
            d->setSelection(next);
        } else if (modifiers.testFlag(Qt::ShiftModifier) && d->anchor >= 0 && d->anchor < d->count) {
            QSet<int> next;
            for (int i = qMin(d->anchor, index); i <= qMax(d->anchor, index); ++i)
                next.insert(i);
            d->cursor = index;
            d->setSelection(next);
        } else if (!d->selection.contains(index)) {
            d->anchor = d->cursor = index;
            d->setSelection({index});
        } else {
            // A press on a selected item may start a drag of the whole
            // selection; a plain click selects it alone on release.
            d->anchor = d->cursor = index;
            d->pendingSingleSelect = index;
        }
    } else {
        d->rubberBanding = true;
        d->rubberOrigin = point;
        d->rubberRect = QRectF();
        d->rubberModifiers = modifiers & (Qt::ShiftModifier | Qt::ControlModifier);
        if (!d->rubberModifiers)
            d->setSelection({});
        d->rubberBase = d->selection;
    }
    event->accept();
}

void ImageBrowserView::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton)) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    if ((event->position() - d->pressPoint).manhattanLength() >= QApplication::startDragDistance())
        d->pressMoved = true;
    if (!d->rubberBanding) {
        event->accept();
        return;
    }
    // Scroll along when the band is pulled past the top or the bottom.
    const qreal y = event->position().y();
    if (y < 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() + int(std::floor(y)));
    else if (y > viewport()->height())
        verticalScrollBar()->setValue(verticalScrollBar()->value() + int(std::ceil(y - viewport()->height())));

    const QPointF point = convertPointFromViewport(event->position());
    d->rubberRect = QRectF(d->rubberOrigin, point).normalized();
    // A band dragged straight across still crosses the items on its way.
    d->rubberRect.setSize(d->rubberRect.size().expandedTo(QSizeF(1, 1)));
    const QList<int> hits = d->indexesInRect(d->rubberRect);
    QSet<int> next = d->rubberBase;
    if (d->rubberModifiers.testFlag(Qt::ControlModifier)) {
        for (int index : hits)
            if (!next.remove(index))
                next.insert(index);
    } else {
        for (int index : hits)
            next.insert(index);
    }
    d->setSelection(next);
    viewport()->update();
    event->accept();
}

void ImageBrowserView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        if ((event->position() - d->pressPoint).manhattanLength() >= QApplication::startDragDistance())
            d->pressMoved = true;
        if (d->pendingSingleSelect >= 0 && !d->pressMoved)
            d->setSelection({d->pendingSingleSelect});
        d->pendingSingleSelect = -1;
        if (d->rubberBanding) {
            d->rubberBanding = false;
            viewport()->update();
        }
    }
    event->accept();
}

void ImageBrowserView::mouseDoubleClickEvent(QMouseEvent* event)
{
    mousePressEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const int index = indexOfItemAtPoint(convertPointFromViewport(event->position()));
    if (index != NSNotFound)
        if (ImageBrowserDelegate* dg = d->currentDelegate())
            dg->imageBrowserCellWasDoubleClickedAtIndex(this, index);
}

void ImageBrowserView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QRect rect = event->rect();
    const QRectF whole(QPointF(0, 0), QSizeF(viewport()->size()));
    if (backgroundLayer_) {
        // The layer fills the visible area and does not scroll: painted once
        // per size, then copied.
        const qreal ratio = devicePixelRatioF();
        const QSize pixels = (whole.size() * ratio).toSize();
        if (d->background.size() != pixels) {
            d->background = QPixmap(pixels);
            d->background.setDevicePixelRatio(ratio);
            d->background.fill(palette().color(QPalette::Base));
            QPainter layerPainter(&d->background);
            backgroundLayer_->paintInRect(layerPainter, whole);
        }
        painter.drawPixmap(rect, d->background, QRectF(QPointF(rect.topLeft()) * ratio, QSizeF(rect.size()) * ratio));
    } else {
        painter.fillRect(rect, palette().color(QPalette::Base));
    }

    QList<int> visible;
    const auto [first, last] = d->visibleRange();
    for (int index = first; index <= last; ++index) {
        visible.append(index);
        ImageBrowserCell* cell = d->cellAt(index);
        if (!cell)
            continue;
        QRectF area = cell->frame().united(cell->selectionFrame()).adjusted(-2, -2, 2, 2);
        if (!convertRectToViewport(area).intersects(rect))
            continue;
        d->ensureImage(cell);
        painter.save();
        d->paintCell(painter, cell);
        painter.restore();
    }

    if (d->rubberBanding && !d->rubberRect.isEmpty()) {
        QColor fill = palette().color(QPalette::Highlight);
        fill.setAlpha(50);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(palette().color(QPalette::Highlight));
        painter.setBrush(fill);
        painter.drawRect(convertRectToViewport(d->rubberRect));
    }
    d->releaseImages(visible);
}

void ImageBrowserView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    d->relayout();
    viewport()->update();
    d->emitVisibleRect();
}

void ImageBrowserView::scrollContentsBy(int, int)
{
    viewport()->update();
    d->emitVisibleRect();
}

bool ImageBrowserView::takePinch(QEvent* event)
{
    if (event->type() != QEvent::NativeGesture)
        return false;
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    if (gesture->gestureType() != Qt::ZoomNativeGesture)
        return false;
    magnifyWithEvent(gesture);
    // Taken here whatever the handler did with it: a pinch that went on to
    // the parent would be handled a second time.
    gesture->accept();
    return true;
}

bool ImageBrowserView::viewportEvent(QEvent* event)
{
    if (takePinch(event))
        return true;
    return QAbstractScrollArea::viewportEvent(event);
}

bool ImageBrowserView::event(QEvent* event)
{
    if (takePinch(event))
        return true;
    return QAbstractScrollArea::event(event);
}

void ImageBrowserView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange
        || event->type() == QEvent::PaletteChange) {
        ++d->fontSerial;
        d->background = QPixmap();
        d->relayout();
        viewport()->update();
    }
}

} // namespace platform
