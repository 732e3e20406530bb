// The selection: changing it (with the cells to repaint and the delegate to
// tell) and moving it from the keyboard.
#include "imagekit/ImageBrowserView.h"
#include "imagekit/ImageBrowserViewPrivate.h"

#include <algorithm>

namespace platform {

// Repaints only the cells whose state flips: the union of both sets minus their intersection, so
// going from {1,2} to {2,3} touches 1 and 3. An equal set returns early and tells nobody.
void ImageBrowserViewPrivate::setSelection(const QSet<int>& newSelection, bool notify)
{
    if (newSelection == selection)
        return;
    QSet<int> changed = newSelection;
    changed.unite(selection);
    // intersect() changes the set it is called on, hence the temporary copy.
    changed.subtract(QSet<int>(newSelection).intersect(selection));
    selection = newSelection;
    const auto [first, last] = visibleRange();
    for (int index : std::as_const(changed)) {
        // A negative index turns into a huge size_t and fails this test too.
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

// Clamps the target, so with 10 items a move to 12 lands on 9. Extending from anchor 2 to 5
// selects 2 to 5 and leaves the anchor, so a later extension to 1 selects 1 and 2.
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

QList<int> ImageBrowserView::selectionIndexes() const
{
    // QSet has no defined order, so the list is sorted.
    QList<int> list(d->selection.begin(), d->selection.end());
    std::sort(list.begin(), list.end());
    return list;
}

// Drops indexes outside the items and leaves anchor and cursor alone. An empty list without
// extending clears the selection.
void ImageBrowserView::setSelectionIndexes(const QList<int>& indexes, bool byExtendingSelection)
{
    QSet<int> next = byExtendingSelection ? d->selection : QSet<int>();
    for (int index : indexes)
        if (index >= 0 && index < d->count)
            next.insert(index);
    d->setSelection(next);
}

} // namespace platform
