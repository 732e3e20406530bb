#pragma once
// The grid tests' window: a PLImageBrowserView over browser items of the
// sample service's photos, with this window as the grid's data source and
// delegate (counting the preview commands it is sent), reloading the grid
// whenever an image arrives, as the search window does. And a stand-in
// application delegate that hands out a download controller.
#include "downloads/PLDownloadController.h"
#include "foundation/NotificationCenter.h"
#include "grid/PLBrowserItem.h"
#include "grid/PLImageBrowserView.h"
#include "grid/PLPhotoRepresentationProxy.h"
#include "grid/PLQueueManager.h"
#include "support/DownloadTestSupport.h"

#include <QPointer>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

class GridWindow : public QWidget, public platform::ImageBrowserDataSource, public platform::ImageBrowserDelegate {
    Q_OBJECT
public:
    explicit GridWindow(PLImageBrowserView* view = nullptr)
        : grid(view ? view : new PLImageBrowserView)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(grid);
        grid->setDataSource(this);
        grid->setDelegate(this);
        observer_ = platform::NotificationCenter::defaultCenter().addObserver(
            this, PLPhotoRepresentationDidDownloadNotification, nullptr, [this](const platform::Notification&) {
                QMetaObject::invokeMethod(this, [this] { grid->reloadData(); }, Qt::QueuedConnection);
            });
        resize(800, 600);
    }
    ~GridWindow() override { platform::NotificationCenter::defaultCenter().removeObserver(observer_); }

    void setPhotos(const QList<QMPhotoPtr>& photos)
    {
        items.clear();
        for (const QMPhotoPtr& photo : photos)
            items.append(PLBrowserItem::create(photo));
        grid->reloadData();
    }

    // Every cell on screen shows its item's current image.
    bool allVisibleReady()
    {
        const QList<int> visible = grid->visibleItemIndexes();
        for (int index : visible)
            if (grid->cellForItemAtIndex(index)->cellState() != platform::ImageBrowserCell::ImageStateReady)
                return false;
        return !visible.isEmpty();
    }

    QPoint centreOf(int index) const
    {
        return grid->convertRectToViewport(grid->itemFrameAtIndex(index)).center().toPoint();
    }

    int numberOfItemsInImageBrowser(platform::ImageBrowserView*) override { return int(items.size()); }
    std::shared_ptr<platform::ImageBrowserItem> imageBrowserItemAtIndex(platform::ImageBrowserView*, int index) override
    {
        return index >= 0 && index < items.size() ? items.at(index) : nullptr;
    }

    PLImageBrowserView* grid;
    QList<PLBrowserItemPtr> items;
    int toggles = 0;
    int hides = 0;

public Q_SLOTS:
    // The preview commands the grid sends its delegate.
    void toggleQuickLookPanel() { ++toggles; }
    void hideQuickLookPanel() { ++hides; }

private:
    platform::NotificationCenter::Token observer_ = 0;
};

// Answers the application delegate's downloadController.
class DownloadsDelegate : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE PLDownloadController* downloadController() const { return controller; }
    QPointer<PLDownloadController> controller;
};

// The catalogue photos that have every grid size and a large one.
inline QList<const sampleservice::CataloguePhoto*> fullPhotos(const sampleservice::SampleService& service, int count)
{
    QList<const sampleservice::CataloguePhoto*> found;
    for (const auto& p : service.photos()) {
        const QMPhotoSizeLinks links = downloadtest::photoFromCatalogue(service, p, QString())->photoSizeLinks();
        if (links.linkForConceptualSize(1) && links.linkForConceptualSize(3) && links.largestAvailablePhotoLink())
            found.append(&p);
        if (found.size() == count)
            break;
    }
    return found;
}
