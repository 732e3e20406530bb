#pragma once
// Start-up work that the search window needs before it maps and that does
// not depend on the main thread, done on a worker thread while the main
// thread goes on loading the rest of the program: the font database with
// fontconfig's configuration (the menu bar, toolbar, scope bar and grid
// measure their texts before the window maps; reading fontconfig's
// configuration alone takes about 4 ms). The job needs the application
// object and starts as soon as it is made: fontconfig's configuration read
// on a thread while the application object is made slowed the making by as
// much as it saved later (threads that run at once slow each other on the
// machines measured).
//
// And work the window does not need before it maps, left until it is first
// needed: Qt's toolbars and menu bar ask the style for the icons of their
// extension buttons as they are made, and Qt reads a standard icon through
// its image reader, which first loads every image-format plugin (about
// twenty libraries with theirs).
#include <QString>

#include <functional>
#include <thread>

class QStyle;

namespace StartupWarmUp {

// Runs a job on a thread of its own and waits for it when it goes, so that
// no job outlives the application object: make it after what the job uses.
class Worker {
public:
    explicit Worker(const std::function<void()>& job);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

private:
    std::thread thread_;
};

// Fills the font database; needs the application object (its platform
// plugin's font database).
std::function<void()> fonts();

// The style of the given name (the application's own) with the extension
// buttons' icons made when they are first drawn; for QApplication::setStyle.
QStyle* deferredIconStyle(const QString& name);

} // namespace StartupWarmUp
