// Painting: the background layer, each cell's layers, image, selection and
// text lines (with the text attributes resolved once per change), and the
// rubber band.
#include "imagekit/ImageBrowserView.h"
#include "imagekit/ImageBrowserViewPrivate.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace platform {

namespace {
// Only the size of the layer's frame is used; its position is replaced by gridOrigin. As the
// grid's y runs up, the topLeft() that callers pass is the lower left corner on screen.
void paintLayerAt(QPainter& painter, const ImageBrowserView* view, const Layer& layer, const QPointF& gridOrigin)
{
    layer.paintInRect(painter, view->convertRectToViewport(QRectF(gridOrigin, layer.frame.size())));
}
} // namespace

// Resolves all three styles together on the first call after fontSerial changes and serves them
// from the array until then. The order of the keys must match the indexes passed as which. The
// reference points into that array, so a later resolve changes what it shows.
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
            // Attributes without a usable colour fall back to the palette, which is why a palette
            // change has to raise fontSerial as well.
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
            // An offset of (1, -2) becomes a shift of (1, 2), which lies below the text on screen.
            s.shadowShift = QPointF(offset.width(), -offset.height());   // y up to y down
            s.shadowBlur = shadow.value(TextAttribute::ShadowBlurRadius).toDouble();
        }
        stylesSerial = fontSerial;
    }
    return styles[which];
}

// Draws one centred line, shortened to fit, with an optional highlight and shadow behind it. The
// laid out text is kept in textCache, so repainting an unchanged cell skips measuring and shaping.
void ImageBrowserViewPrivate::paintText(QPainter& painter, const QString& text, const QRectF& gridRect,
                                        const TextStyle& style, ImageBrowserCell::TextCache& textCache,
                                        bool highlighted)
{
    if (text.isEmpty() || gridRect.height() <= 0 || gridRect.width() <= 0)
        return;
    const QRectF rect = q->convertRectToViewport(gridRect);
    // Everything the layout depends on is compared here. The highlighted flag counts because the
    // highlighted title may have another font, and fontSerial stands for changes to the fonts
    // themselves.
    if (textCache.paintedText != text || textCache.paintedWidth != rect.width() || textCache.paintedSerial != fontSerial
        || textCache.paintedHighlighted != highlighted) {
        textCache.paintedText = text;
        textCache.paintedWidth = rect.width();
        textCache.paintedSerial = fontSerial;
        textCache.paintedHighlighted = highlighted;
        // Eliding in the middle keeps both ends of a name readable, such as a file's extension.
        // The 4.0 leaves two units free on each side of the centred text.
        textCache.laidOut.setText(QFontMetricsF(style.font).elidedText(text, Qt::ElideMiddle, rect.width() - 4.0));
        // Without this QStaticText guesses the format, and a title that looks like markup would be
        // rendered as rich text.
        textCache.laidOut.setTextFormat(Qt::PlainText);
        textCache.laidOut.prepare(QTransform(), style.font);
    }
    // Has to be the font the text was prepared with, or QStaticText lays it out again when drawn.
    painter.setFont(style.font);
    if (highlighted) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(q->palette().color(QPalette::Highlight));
        // A radius of half the height gives the highlight fully round ends.
        painter.drawRoundedRect(rect, rect.height() / 2.0, rect.height() / 2.0);
    }
    const QSizeF size = textCache.laidOut.size();
    const QPointF origin(rect.x() + (rect.width() - size.width()) / 2.0, rect.y() + (rect.height() - size.height()) / 2.0);
    if (style.shadow) {
        if (style.shadowBlur > 0.0) {
            // A soft shadow: a few faint copies around the offset position.
            QColor faint = style.shadowColor;
            // Each of the four copies has a third of the shadow's opacity, and the full shadow is
            // drawn over them. A blur radius of 4 puts them 2 units away from it.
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

// The shade of a cell without an image: a rounded rectangle filled once per
// size (antialiased shapes are slow to fill, and a screenful of cells waits
// for its images at first) and copied for every cell.
void ImageBrowserViewPrivate::paintPlaceholder(QPainter& painter, const QRectF& target)
{
    QColor shade = q->palette().color(QPalette::Mid);
    shade.setAlpha(60);
    const qreal ratio = q->devicePixelRatioF();
    const QSize pixels(qRound(target.width() * ratio), qRound(target.height() * ratio));
    // A size that rounds to nothing would give a null pixmap, on which no painter can be opened.
    if (pixels.isEmpty())
        return;
    // One pixmap is enough as long as cells share a size; a new size, pixel ratio or shade
    // replaces it.
    if (placeholder.size() != pixels || placeholder.devicePixelRatio() != ratio || placeholderShade != shade) {
        placeholder = QPixmap(pixels);
        placeholder.setDevicePixelRatio(ratio);
        placeholder.fill(Qt::transparent);
        QPainter shape(&placeholder);
        shape.setRenderHint(QPainter::Antialiasing, true);
        shape.setPen(Qt::NoPen);
        shape.setBrush(shade);
        // The pixmap carries its pixel ratio, so the shape is drawn in logical units: 200 pixels
        // at ratio 2 are 100 units wide.
        shape.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(pixels) / ratio), 4, 4);
        placeholderShade = shade;
    }
    painter.drawPixmap(target.topLeft(), placeholder);
}

// Paints from back to front: background layer, standard highlight, image or placeholder, selection
// layer, text, foreground layer. It changes pens, brushes and render hints without restoring them,
// so the caller must save and restore the painter around it.
void ImageBrowserViewPrivate::paintCell(QPainter& painter, ImageBrowserCell* cell)
{
    const QRectF frame = cell->frame();
    if (auto layer = cell->layerForType(ImageBrowserCellLayerType::Background))
        paintLayerAt(painter, q, *layer, frame.topLeft());

    const QRectF imageFrame = cell->imageFrame();
    std::optional<Layer> selectionLayer;
    if (cell->selected_) {
        // A selection layer replaces the standard highlight. It is only fetched here and painted
        // after the image, so it covers the image, while the standard highlight lies beneath it.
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
        if (cellsStyleMask & ImageBrowserView::IKCellsStyleShadowed) {
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setPen(Qt::NoPen);
            // Three faint rectangles from largest to smallest, each drawn over the last, so the
            // shadow darkens towards the image: the outermost ring gets one coat of alpha 22, the
            // area next to the image three.
            for (int i = 3; i >= 1; --i) {
                painter.setBrush(QColor(0, 0, 0, 22));
                painter.drawRoundedRect(target.translated(1, 2).adjusted(-i, -i, i, i), i + 1, i + 1);
            }
        }
        // An image read for the current size is copied without smoothing, which is faster and
        // keeps it sharp. A target 100 wide at ratio 2 matches an image of 200 pixels; during a
        // zoom the same image on a target of 150 needs 300 and is smoothed.
        const bool exact = std::abs(target.width() * q->devicePixelRatioF() - cell->image_.width()) < 1.0;
        painter.setRenderHint(QPainter::SmoothPixmapTransform, !exact);
        painter.drawImage(target, cell->image_);
        if (cellsStyleMask & ImageBrowserView::IKCellsStyleOutlined) {
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.setPen(q->palette().color(QPalette::Mid));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(target.adjusted(-0.5, -0.5, -0.5, -0.5));
        }
    } else if (auto placeholder = cell->layerForType(ImageBrowserCellLayerType::PlaceHolder)) {
        // Reached whenever there is no image to show, whether it is still being read or could not
        // be read.
        paintLayerAt(painter, q, *placeholder, cell->imageContainerFrame().topLeft());
    } else {
        paintPlaceholder(painter, q->convertRectToViewport(imageFrame));
    }

    if (selectionLayer)
        paintLayerAt(painter, q, *selectionLayer, imageFrame.topLeft());

    if (cell->item_) {
        // A height of 0 means the layout reserved no room for the line.
        if (layout.titleHeight > 0) {
            const bool highlighted = cell->selected_;
            paintText(painter, cell->item_->imageTitle(), cell->titleFrame(),
                      style(highlighted ? HighlightedStyle : TitleStyle), cell->title_, highlighted);
        }
        if (layout.subtitleHeight > 0)
            paintText(painter, cell->item_->imageSubtitle(), cell->subtitleFrame(), style(SubtitleStyle),
                      cell->subtitle_, false);
    }

    // Comes last so that it covers the text as well as the image.
    if (auto layer = cell->layerForType(ImageBrowserCellLayerType::Foreground))
        paintLayerAt(painter, q, *layer, frame.topLeft());
}

// Walks every cell in the visible range even when only a small area needs repainting, because the
// list built here also tells releaseImages which cells are still on screen. Cells outside the area
// are listed but not painted.
void ImageBrowserView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QRect rect = event->rect();
    const QRectF whole(QPointF(0, 0), QSizeF(viewport()->size()));
    if (d->backgroundLayer) {
        // The layer fills the visible area and does not scroll: painted once
        // per size, then copied.
        const qreal ratio = devicePixelRatioF();
        const QSize pixels = (whole.size() * ratio).toSize();
        // Only the size is compared, so any other change to the layer or the colours has to reset
        // the pixmap, as changeEvent does.
        if (d->background.size() != pixels) {
            d->background = QPixmap(pixels);
            d->background.setDevicePixelRatio(ratio);
            // Filled first so that a layer that is partly transparent shows the base colour
            // through it.
            d->background.fill(palette().color(QPalette::Base));
            QPainter layerPainter(&d->background);
            d->backgroundLayer->paintInRect(layerPainter, whole);
        }
        // The source rectangle is in the pixmap's own pixels: at ratio 2, a repaint starting at x
        // 10 copies from x 20.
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
        // The selection frame is included because the highlight may reach beyond the cell's own
        // frame.
        QRectF area = cell->frame().united(cell->selectionFrame()).adjusted(-2, -2, 2, 2);
        if (!convertRectToViewport(area).intersects(rect))
            continue;
        // Must precede paintCell, which draws whatever image the cell holds. A cached image shows
        // in this same pass; one that has to be read redraws the cell through imageDecoded.
        d->ensureImage(cell);
        painter.save();
        d->paintCell(painter, cell);
        painter.restore();
    }

    // Drawn after the cells so that it lies over them. The rectangle is empty from the press until
    // the first move, so a plain click on empty space shows no band.
    if (d->rubberBanding && !d->rubberRect.isEmpty()) {
        QColor fill = palette().color(QPalette::Highlight);
        fill.setAlpha(50);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(palette().color(QPalette::Highlight));
        painter.setBrush(fill);
        painter.drawRect(convertRectToViewport(d->rubberRect));
    }
    // Has to follow the loop: ensureImage sets the wanted keys by which queued reads are kept or
    // dropped here, and a list that is not complete would take the images from cells still on
    // screen.
    d->releaseImages(visible);
}

} // namespace platform
