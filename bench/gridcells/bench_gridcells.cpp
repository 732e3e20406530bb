// grid-cells-paint: the time to paint one screenful of the result grid with
// the search window's cells (every other photo forbids downloading and so
// carries the no-download mark, a fifth are selected and drawn with the
// selection layer) against the same grid with the stock cells, on the same
// photos with their thumbnails shown. Both grids are painted in turns in
// one process, so the machine's load weighs on both alike.
// Prints BENCH grid-cells-paint <ms per frame> ms vs stock-cells <ratio>.
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "grid/PLBrowserItem.h"
#include "grid/PLImageBrowserCell.h"
#include "grid/PLImageBrowserView.h"
#include "grid/PLPhotoRepresentationProxy.h"
#include "grid/PLQueueManager.h"
#include "support/DownloadTestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <cstdio>

namespace {

constexpr int PhotoCount = 120;
constexpr int Rounds = 5;
constexpr int FramesPerRound = 40;

class Source : public platform::ImageBrowserDataSource {
public:
    QList<PLBrowserItemPtr> items;
    int numberOfItemsInImageBrowser(platform::ImageBrowserView*) override { return int(items.size()); }
    std::shared_ptr<platform::ImageBrowserItem> imageBrowserItemAtIndex(platform::ImageBrowserView*, int i) override
    {
        return items.value(i);
    }
};

bool allReady(platform::ImageBrowserView* grid)
{
    const QList<int> visible = grid->visibleItemIndexes();
    for (int index : visible)
        if (grid->cellForItemAtIndex(index)->cellState() != platform::ImageBrowserCell::ImageStateReady)
            return false;
    return !visible.isEmpty();
}

// Milliseconds for FramesPerRound full repaints.
double paintRound(platform::ImageBrowserView* grid)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < FramesPerRound; ++i)
        grid->viewport()->repaint();
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    sampleservice::SampleService service;
    if (!service.start(0)) {
        std::fprintf(stderr, "grid-cells-paint: the sample service does not start\n");
        return 1;
    }
    Source source;
    for (const auto& p : service.photos()) {
        auto photo = downloadtest::photoFromCatalogue(service, p, QStringLiteral("Photo %1").arg(source.items.size()),
                                                      source.items.size() % 2 == 0);
        if (!photo->photoSizeLinks().linkForConceptualSize(1))
            continue;
        source.items.append(PLBrowserItem::create(photo));
        if (source.items.size() == PhotoCount)
            break;
    }

    // The stock cells: the basic grid's setting, read for every new cell.
    platform::UserDefaults* defaults = platform::UserDefaults::standardUserDefaults();
    PLImageBrowserView ours;
    PLImageBrowserView stock;
    QList<int> selected;
    for (int i = 0; i < PhotoCount; i += 5)
        selected.append(i);
    for (PLImageBrowserView* grid : {&ours, &stock}) {
        defaults->setBool(grid == &stock, PLImageBrowserView::PLBasicImageBrowserKey);
        grid->resize(1000, 700);
        grid->setZoomValue(0.2f);
        grid->setDataSource(&source);
        grid->show();
        QTest::qWaitForWindowExposed(grid);
        grid->reloadData();
        grid->setSelectionIndexes(selected);
        // The cells are made as they come on screen.
        grid->viewport()->repaint();
    }
    defaults->setBool(false, PLImageBrowserView::PLBasicImageBrowserKey);

    // Wait for the thumbnails, reloading as the search window does.
    QElapsedTimer waiting;
    waiting.start();
    while (!(allReady(&ours) && allReady(&stock)) && waiting.elapsed() < 60000) {
        QTest::qWait(100);
        for (PLImageBrowserView* grid : {&ours, &stock}) {
            defaults->setBool(grid == &stock, PLImageBrowserView::PLBasicImageBrowserKey);
            grid->reloadData();
            grid->viewport()->repaint();
        }
    }
    defaults->setBool(false, PLImageBrowserView::PLBasicImageBrowserKey);
    if (!allReady(&ours) || !allReady(&stock)) {
        std::fprintf(stderr, "grid-cells-paint: the thumbnails did not arrive\n");
        return 1;
    }
    for (PLImageBrowserView* grid : {&ours, &stock})
        for (int index : grid->visibleItemIndexes())
            if (bool(dynamic_cast<PLImageBrowserCell*>(grid->cellForItemAtIndex(index))) != (grid == &ours)) {
                std::fprintf(stderr, "grid-cells-paint: a grid shows the other kind of cell\n");
                return 1;
            }

    double oursMs = 0;
    double stockMs = 0;
    paintRound(&ours);
    paintRound(&stock);
    for (int round = 0; round < Rounds; ++round) {
        // In turns, each first every other round.
        if (round % 2 == 0) {
            oursMs += paintRound(&ours);
            stockMs += paintRound(&stock);
        } else {
            stockMs += paintRound(&stock);
            oursMs += paintRound(&ours);
        }
    }
    const int frames = Rounds * FramesPerRound;
    std::printf("BENCH grid-cells-paint %.3f ms vs stock-cells %.3f\n", oursMs / frames, oursMs / stockMs);
    for (const PLBrowserItemPtr& item : source.items)
        item->deleteAllRepresentationsOnDisk();
    return 0;
}
