// The platform widgets side by side, for trying them by hand: a scope bar, a
// zoom view and slider bound to one setting (written through the binding
// writer by the buttons), a source of promised photos to drag into a file
// manager, and a grid that shows a pop-over beside the hovered cell.
#include "WidgetsDemo.h"

#include "appkit/Binding.h"
#include "components/BindingWriter.h"
#include "foundation/UserDefaults.h"
#include "support/Fixtures.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    auto* defaults = platform::UserDefaults::standardUserDefaults();
    defaults->registerDefaults({{QStringLiteral("PLDemoZoomValue"), 0.5}});

    QWidget window;
    window.setWindowTitle(QStringLiteral("Platform widgets"));
    auto* layout = new QVBoxLayout(&window);

    ScopeBarDemoController scopeController;
    auto* bar = new platform::ScopeBar;
    bar->setDataSource(&scopeController);
    bar->setDelegate(&scopeController);
    bar->reloadData();
    layout->addWidget(bar);

    auto* row = new QHBoxLayout;
    auto* zoom = new ZoomView;
    platform::Binding::bind(zoom, QStringLiteral("zoomValue"), defaults, QStringLiteral("PLDemoZoomValue"));
    row->addWidget(zoom);
    auto* smaller = new QPushButton(QStringLiteral("Zoom Out"));
    auto* larger = new QPushButton(QStringLiteral("Zoom In"));
    QObject::connect(smaller, &QPushButton::clicked, zoom, [zoom] {
        platform::BindingWriter::setValue(qMax(0.05f, zoom->zoomValue() - 0.1f), QStringLiteral("zoomValue"), zoom);
    });
    QObject::connect(larger, &QPushButton::clicked, zoom, [zoom] {
        platform::BindingWriter::setValue(zoom->zoomValue() + 0.1f, QStringLiteral("zoomValue"), zoom);
    });
    row->addWidget(smaller);
    row->addWidget(larger);

    QStringList images;
    const QDir fixtures(testsupport::fixturesDir(QStringLiteral(".")) + QStringLiteral("/images"));
    for (const QString& name : fixtures.entryList({QStringLiteral("*.jpg")}, QDir::Files))
        images.append(fixtures.filePath(name));
    row->addWidget(new PromisedDragView(images));
    layout->addLayout(row);

    auto* grid = new PopoverDemoWindow;
    layout->addWidget(grid);
    window.show();
    return app.exec();
}
