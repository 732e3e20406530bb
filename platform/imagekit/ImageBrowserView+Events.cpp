// Events: selection by the keyboard and the mouse (click, Ctrl-click,
// Shift-click, rubber band), double and right clicks told to the delegate,
// the touchpad pinch, and relayout on resizing, scrolling and style changes.
#include "imagekit/ImageBrowserView.h"
#include "imagekit/ImageBrowserViewPrivate.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace platform {

// The gesture's value is a change, not a total, so it is added to the current zoom: 0.9 and a
// value of 0.25 end at 1.0.
void ImageBrowserView::magnifyWithEvent(QNativeGestureEvent* event)
{
    const double next = qBound(0.0, double(d->zoomValue) + event->value(), 1.0);
    setZoomValue(float(next));
    event->accept();
}

// Works out one target index from the key and the current item, then leaves selecting it to
// moveSelection. Keys without a meaning here go to the base class, as does every key while the
// grid is empty, because the clamps to count - 1 below need at least one item.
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
    // The cursor can be unset or lie past the end of the items. The highest selected index then
    // stands in for it, and with no selection either, -1 makes the arrow and page keys start at
    // item 0.
    if (current < 0 || current >= d->count)
        current = d->selection.isEmpty() ? -1 : *std::max_element(d->selection.begin(), d->selection.end());
    // Counts whole rows only, and at least one so that the page keys always have a step: a 500
    // pixel viewport with a row pitch of 110 gives 4.
    const int rowsPerPage = qMax(1, int(viewport()->height() / d->layout.rowPitch));
    int target = -1;
    switch (event->key()) {
    case Qt::Key_Left: target = current < 0 ? 0 : qMax(0, current - 1); break;
    case Qt::Key_Right: target = current < 0 ? 0 : qMin(d->count - 1, current + 1); break;
    // In the first row the target is the current item, so the column is not lost by jumping to
    // item 0.
    case Qt::Key_Up: target = current < 0 ? 0 : (current - columns >= 0 ? current - columns : current); break;
    case Qt::Key_Down:
        // Going down into a short last row lands on the last item: with 10 items in 4 columns, 7
        // goes to min(9, 11) = 9. In the last row the target stays where it is.
        if (current < 0)
            target = 0;
        else if (current / columns < d->layout.rows - 1)
            target = qMin(d->count - 1, current + columns);
        else
            target = current;
        break;
    case Qt::Key_Home: target = 0; break;
    case Qt::Key_End: target = d->count - 1; break;
    // Stops in the first row of the same column: from item 9 with 4 columns and 4 rows a page,
    // max(1, 9 - 16) is 1. Page down has no such rule and stops at the last item.
    case Qt::Key_PageUp: target = current < 0 ? 0 : qMax(current % columns, current - rowsPerPage * columns); break;
    case Qt::Key_PageDown: target = current < 0 ? 0 : qMin(d->count - 1, current + rowsPerPage * columns); break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    d->moveSelection(target, extend);
    event->accept();
}

// Records where and on what the press happened, for mouseMoveEvent and mouseReleaseEvent to act
// on, and changes the selection according to button and modifiers. The state of an earlier press
// is reset before any branch returns, so that a right click cannot leave a band or a pending
// selection behind.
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
            // The selection is settled before the delegate is told, so a menu it opens finds the
            // clicked item selected. A click inside a larger selection keeps that selection whole.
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
            // QSet::remove is false when the index was not there, which makes this a toggle.
            if (!next.remove(index))
                next.insert(index);
            d->anchor = d->cursor = index;
            d->setSelection(next);
        } else if (modifiers.testFlag(Qt::ShiftModifier) && d->anchor >= 0 && d->anchor < d->count) {
            // The range replaces the selection and the anchor stays put, so a further Shift-click
            // spans from the same item: with anchor 5, clicking 2 selects 2 to 5 and then clicking
            // 8 selects 5 to 8.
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
        // Kept in grid coordinates, so the band's start stays on the same content while the view
        // scrolls.
        d->rubberOrigin = point;
        d->rubberRect = QRectF();
        d->rubberModifiers = modifiers & (Qt::ShiftModifier | Qt::ControlModifier);
        if (!d->rubberModifiers)
            d->setSelection({});
        // Taken after the clearing above: a plain band starts from nothing, one with Shift or Ctrl
        // from the selection that was there.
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
    // Once set, this holds until the next press, so moving back to the start does not turn a drag
    // into a click again.
    if ((event->position() - d->pressPoint).manhattanLength() >= QApplication::startDragDistance())
        d->pressMoved = true;
    if (!d->rubberBanding) {
        event->accept();
        return;
    }
    // Scroll along when the band is pulled past the top or the bottom.
    const qreal y = event->position().y();
    // Scrolls by as much as the pointer is outside, so pulling further scrolls faster. It has to
    // happen before the point is converted, since the conversion depends on the scroll position.
    if (y < 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() + int(std::floor(y)));
    else if (y > viewport()->height())
        verticalScrollBar()->setValue(verticalScrollBar()->value() + int(std::ceil(y - viewport()->height())));

    const QPointF point = convertPointFromViewport(event->position());
    d->rubberRect = QRectF(d->rubberOrigin, point).normalized();
    // A band dragged straight across still crosses the items on its way.
    d->rubberRect.setSize(d->rubberRect.size().expandedTo(QSizeF(1, 1)));
    const QList<int> hits = d->indexesInRect(d->rubberRect);
    // Each move starts again from the base, so items the band no longer touches return to their
    // former state. With base {1, 2} and hits {2, 3}, Ctrl gives {1, 3} and otherwise the result
    // is {1, 2, 3}.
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
        // Checked again because the pointer may have travelled since the last move event.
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
    // Qt sends the second press of a double click as this event alone, so it is passed on to have
    // the usual effect on selection and press state before the delegate hears of it.
    mousePressEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const int index = indexOfItemAtPoint(convertPointFromViewport(event->position()));
    if (index != NSNotFound)
        if (ImageBrowserDelegate* dg = d->currentDelegate())
            dg->imageBrowserCellWasDoubleClickedAtIndex(this, index);
}

void ImageBrowserView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The column count depends on the viewport's width, so the new layout must be in place before
    // the visible area is announced.
    d->relayout();
    viewport()->update();
    d->emitVisibleRect();
}

void ImageBrowserView::scrollContentsBy(int, int)
{
    // Repaints the whole viewport instead of shifting its pixels, because a background layer stays
    // still while the cells move. Painting also asks for the images of cells that scroll into
    // view.
    viewport()->update();
    d->emitVisibleRect();
}

// Shared by viewportEvent and event, so a pinch is handled whether it arrives at the viewport or
// at the view itself. False leaves the event to the base class, as for native gestures other than
// zoom.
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
        // Makes style() resolve its attributes again and paintText lay out each line anew. The
        // background pixmap goes too, as it was filled with the old palette's base colour, and the
        // layout is redone because line heights may differ.
        ++d->fontSerial;
        d->background = QPixmap();
        d->relayout();
        viewport()->update();
    }
}

} // namespace platform
