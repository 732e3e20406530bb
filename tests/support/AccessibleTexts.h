#pragma once
// What the windows of other programs say, read through the desktop's
// accessibility bus (AT-SPI), as a screen reader reads it: the names of
// every accessible object (a label's text, a button's title, a window's
// title) of the programs registered there, and where an object lies. start() launches the bus on the
// current session bus (a private one: see PrivateBus.h) for this test; a
// Qt program started with environment() registers with it.
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

namespace testsupport {

class AccessibleTexts {
public:
    AccessibleTexts() = default;
    ~AccessibleTexts();
    AccessibleTexts(const AccessibleTexts&) = delete;
    AccessibleTexts& operator=(const AccessibleTexts&) = delete;

    // False when the accessibility bus cannot be started here.
    bool start();
    // The environment for a program whose windows are to be read.
    static QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment());
    // Every accessible name of every registered program, depth first.
    QStringList texts(int maxDepth = 16) const;
    // Where the first object with that name lies on the screen (for a
    // pointer to click it); an empty rectangle when there is none.
    QRect screenRectOf(const QString& name, int maxDepth = 16) const;

private:
    QProcess launcher_;
    QString address_;
};

} // namespace testsupport
