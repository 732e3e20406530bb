#pragma once
// The downloads window's list view: one row (PLDownloadCollectionViewItem)
// per download record, newest on top. Rows are 70 points high and between
// 150 and 5000 points wide. Tab visits the rows top to bottom.
#include <QHash>
#include <QList>
#include <QSize>
#include <QWidget>

#include "downloads/PLDownloadRecord.h"

class QVBoxLayout;
class PLDownloadCollectionViewItem;

class PLDownloadCollectionView : public QWidget {
    Q_OBJECT
public:
    explicit PLDownloadCollectionView(QWidget* parent = nullptr);
    ~PLDownloadCollectionView() override;

    // Makes the list view and the row's image view known to interface
    // resources (idempotent).
    static void registerWidgetClasses();

    static constexpr QSize minItemSize{150, 70};
    static constexpr QSize maxItemSize{5000, 70};

    // A new row for record, owned by the caller.
    PLDownloadCollectionViewItem* newItemForRepresentedObject(const PLDownloadRecordPtr& record);

    // Shows these records, in this order: rows of records still listed are
    // kept, new records get new rows, rows of records that left go.
    void setContent(const QList<PLDownloadRecordPtr>& records);
    QList<PLDownloadRecordPtr> content() const { return content_; }
    // The rows, top to bottom.
    QList<PLDownloadCollectionViewItem*> items() const;
    PLDownloadCollectionViewItem* itemForRecord(const PLDownloadRecordPtr& record) const;
    // What Tab visits in the rows, top to bottom.
    QList<QWidget*> tabChain() const;

private:
    QVBoxLayout* layout_ = nullptr;
    QList<PLDownloadRecordPtr> content_;
    QHash<PLDownloadRecord*, PLDownloadCollectionViewItem*> items_;
};
