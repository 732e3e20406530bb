#pragma once
// A small image browser demo: a window with a grid over a list of image
// files, acting as the grid's data source and delegate and recording what the
// grid tells it. The tests drive it; imagebrowser_demo shows a folder with it.
#include "imagekit/ImageBrowserView.h"

#include <QList>
#include <QMutex>
#include <QWidget>

#include <atomic>
#include <memory>

class DemoItem : public platform::ImageBrowserItem {
public:
    DemoItem(QString uid, QString path, QString title, QString subtitle);
    QString imageUID() const override { return uid_; }
    quint64 imageVersion() const override { return version_.load(); }
    QUrl imageRepresentation() const override;
    QString imageTitle() const override;
    QString imageSubtitle() const override { return subtitle_; }

    // Points the item at another file and raises its version.
    void setPath(const QString& path);
    void setTitle(const QString& title);
    int representationRequests() const { return requests_.load(); }

private:
    const QString uid_;
    mutable QMutex mutex_;
    QString path_;
    QString title_;
    const QString subtitle_;
    std::atomic<quint64> version_{1};
    mutable std::atomic<int> requests_{0};
};

class ImageBrowserDemo : public QWidget, public platform::ImageBrowserDataSource, public platform::ImageBrowserDelegate {
    Q_OBJECT
public:
    // The grid is made by the caller (a subclass, say) or, when null, here.
    explicit ImageBrowserDemo(platform::ImageBrowserView* grid = nullptr, QWidget* parent = nullptr);

    platform::ImageBrowserView* grid() const { return grid_; }
    void setItems(const QList<std::shared_ptr<DemoItem>>& items);
    QList<std::shared_ptr<DemoItem>> items() const { return items_; }

    int numberOfItemsInImageBrowser(platform::ImageBrowserView* imageBrowser) override;
    std::shared_ptr<platform::ImageBrowserItem> imageBrowserItemAtIndex(platform::ImageBrowserView* imageBrowser,
                                                                        int itemAtIndex) override;
    void imageBrowserSelectionDidChange(platform::ImageBrowserView* imageBrowser) override;
    void imageBrowserCellWasDoubleClickedAtIndex(platform::ImageBrowserView* imageBrowser, int index) override;
    void imageBrowserCellWasRightClickedAtIndex(platform::ImageBrowserView* imageBrowser, int index,
                                                QMouseEvent* event) override;

    // What the grid asked and told.
    int countRequests = 0;
    QList<int> itemRequests;
    int selectionChanges = 0;
    QList<int> doubleClicks;
    QList<int> rightClicks;
    QList<QPointF> rightClickPositions;

private:
    platform::ImageBrowserView* grid_;
    QList<std::shared_ptr<DemoItem>> items_;
};

// Writes count JPEG files into folder, each filled with one colour (colours()
// says which) and labelled with its number; answers their paths.
QStringList writeDemoImages(const QString& folder, int count, QSize size = QSize(160, 120));
QColor demoColour(int index);
