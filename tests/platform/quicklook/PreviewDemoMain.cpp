// Shows the preview demo: a list of the given image files (or the shared
// fixture images); select some and press the space bar.
#include "PreviewDemo.h"
#include "support/Fixtures.h"

#include <QApplication>
#include <QDir>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QStringList files = app.arguments().mid(1);
    if (files.isEmpty()) {
        const QDir fixtures(testsupport::fixturesDir(QStringLiteral(".")) + QStringLiteral("/images"));
        for (const QString& name : fixtures.entryList({QStringLiteral("*.jpg")}, QDir::Files))
            files.append(fixtures.filePath(name));
    }
    PreviewDemoWindow window(files);
    window.show();
    window.activateWindow();
    return app.exec();
}
