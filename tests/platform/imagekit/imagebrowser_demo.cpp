// Shows the images of a folder in the image browser:
//   imagebrowser_demo [folder]     (default: a folder of generated images)
#include "ImageBrowserDemo.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSlider>
#include <QTemporaryDir>
#include <QVBoxLayout>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Removes its folder when main() returns, which is after the event loop has ended, so
    // generated files stay readable while the window is shown.
    QTemporaryDir generated;
    QStringList paths;
    if (argc > 1) {
        const QDir folder(QString::fromLocal8Bit(argv[1]));
        for (const QFileInfo& info : folder.entryInfoList({"*.jpg", "*.jpeg", "*.png", "*.gif", "*.webp"}, QDir::Files,
                                                          QDir::Name))
            paths.append(info.absoluteFilePath());
    } else {
        paths = writeDemoImages(generated.path(), 500);
    }
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* demo = new ImageBrowserDemo;
    auto* zoom = new QSlider(Qt::Horizontal);
    zoom->setRange(0, 100);
    // Set before the connections exist, so the starting value is not written back to the grid.
    zoom->setValue(int(demo->grid()->zoomValue() * 100));
    // The two connections feed each other but settle, because a slider set to the value it has
    // emits nothing: a grid zoom of 0.453 moves the slider to 45, that sets the grid to 0.45, and
    // 0.45 rounds to 45 again.
    QObject::connect(zoom, &QSlider::valueChanged, demo->grid(), [demo](int v) { demo->grid()->setZoomValue(v / 100.0f); });
    QObject::connect(demo->grid(), &platform::ImageBrowserView::zoomValueChanged, zoom,
                     [zoom](float z) { zoom->setValue(int(std::round(z * 100))); });
    // The layout hands both widgets to window, which deletes them.
    layout->addWidget(demo);
    layout->addWidget(zoom);
    QList<std::shared_ptr<DemoItem>> items;
    for (int i = 0; i < paths.size(); ++i)
        items.append(std::make_shared<DemoItem>(QString::number(i), paths.at(i), QFileInfo(paths.at(i)).completeBaseName(),
                                                QStringLiteral("#%1").arg(i)));
    demo->setItems(items);
    window.resize(900, 650);
    window.show();
    return app.exec();
}
