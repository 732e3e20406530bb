// The reference for startup-to-window: a Qt Widgets program that shows one
// window and runs its event loop, nothing else.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    window.resize(900, 600);
    window.show();
    return QApplication::exec();
}
