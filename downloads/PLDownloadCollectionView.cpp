/*
 * Keeps a vertical stack of rows in step with a list of download records. Rows are found through a
 * hash keyed by the record's address, while the stored list gives their order and keeps the
 * records behind those keys alive. A new list first drops rows that left, then creates or moves
 * the rest into place, and at last rebuilds the Tab order from the result.
 */
#include "downloads/PLDownloadCollectionView.h"

#include <QSet>
#include <QVBoxLayout>

#include "appkit/ElidingLabel.h"
#include "appkit/NibLoader.h"
#include "downloads/PLDownloadCollectionViewItem.h"
#include "downloads/PLDraggableImageView.h"

PLDownloadCollectionView::PLDownloadCollectionView(QWidget* parent) : QWidget(parent)
{
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    // The trailing stretch takes up spare height, so rows inserted before it stay packed at the
    // top.
    layout_->addStretch(1);
}

PLDownloadCollectionView::~PLDownloadCollectionView()
{
    // The rows are created without a parent, so they are deleted here; each takes its view along.
    qDeleteAll(items_);
}

void PLDownloadCollectionView::registerWidgetClasses()
{
    platform::ElidingLabel::registerWithNibLoader();
    if (!platform::NibLoader::isWidgetClassRegistered(QStringLiteral("PLDownloadCollectionView")))
        platform::NibLoader::registerWidgetClass<PLDownloadCollectionView>(QStringLiteral("PLDownloadCollectionView"));
    if (!platform::NibLoader::isWidgetClassRegistered(QStringLiteral("PLDraggableImageView")))
        platform::NibLoader::registerWidgetClass<PLDraggableImageView>(QStringLiteral("PLDraggableImageView"));
}

PLDownloadCollectionViewItem* PLDownloadCollectionView::newItemForRepresentedObject(const PLDownloadRecordPtr& record)
{
    // Must come before the constructor below, which loads the interface resource that names these
    // classes.
    registerWidgetClasses();
    auto* item = new PLDownloadCollectionViewItem();
    item->setRepresentedObject(record);
    return item;
}

void PLDownloadCollectionView::setContent(const QList<PLDownloadRecordPtr>& records)
{
    QSet<PLDownloadRecord*> listed;
    for (const PLDownloadRecordPtr& r : records)
        listed.insert(r.get());
    for (auto it = items_.begin(); it != items_.end();) {
        if (!listed.contains(it.key())) {
            // The row may be sending the action that led here.
            it.value()->view()->hide();
            // Deletion waits for the event loop, so the hidden view stays in the layout a little
            // longer. The insertions below push it behind the listed rows: from C, B, A to D, C, A
            // the layout becomes D, C, A, B.
            it.value()->deleteLater();
            it = items_.erase(it);
        } else {
            ++it;
        }
    }
    for (int i = 0; i < records.size(); ++i) {
        PLDownloadCollectionViewItem* item = items_.value(records.at(i).get());
        if (!item) {
            item = newItemForRepresentedObject(records.at(i));
            item->view()->setMinimumSize(minItemSize);
            item->view()->setMaximumSize(maxItemSize);
            items_.insert(records.at(i).get(), item);
        }
        // Taken out first so that index i counts the rows already placed; for a new view this does
        // nothing.
        layout_->removeWidget(item->view());
        layout_->insertWidget(i, item->view());
        item->view()->show();
    }
    // Stored before tabChain is called, since that walks the rows through this list.
    content_ = records;
    // Tab goes down the rows as they stand, not in the order they were made.
    const QList<QWidget*> chain = tabChain();
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain.at(i - 1), chain.at(i));
}

QList<QWidget*> PLDownloadCollectionView::tabChain() const
{
    QList<QWidget*> chain;
    for (PLDownloadCollectionViewItem* item : items())
        if (item)
            chain.append(item->tabChain());
    return chain;
}

QList<PLDownloadCollectionViewItem*> PLDownloadCollectionView::items() const
{
    QList<PLDownloadCollectionViewItem*> rows;
    // A record without a row yields a null entry, which is why tabChain checks for it.
    for (const PLDownloadRecordPtr& r : content_)
        rows.append(items_.value(r.get()));
    return rows;
}

PLDownloadCollectionViewItem* PLDownloadCollectionView::itemForRecord(const PLDownloadRecordPtr& record) const
{
    return items_.value(record.get());
}
