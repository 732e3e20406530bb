#pragma once
// Start-up work that the search window needs before it maps and that does
// not depend on the main thread, done on worker threads while the main
// thread goes on loading the rest of the program: the font database with
// fontconfig's configuration (the menu bar, toolbar, scope bar and grid
// measure their texts before the window maps; reading fontconfig's
// configuration alone takes about 4 ms), and Qt's image-format plugins (Qt
// loads all of them at the first image it reads, the standard icons of the
// menu bar and toolbar among them). Nothing changes in what is loaded or in
// the order in which the program starts its parts. Both jobs need the
// application object, and start as soon as it is made: fontconfig's
// configuration read on a thread while the application object is made
// slowed the making by as much as it saved later.
#include <functional>
#include <thread>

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

// Fills the font database and loads the interface font; needs the
// application object (its platform plugin's font database).
std::function<void()> fonts();

// Instantiates the image-format plugins; needs the application object (its
// library paths).
std::function<void()> imageFormats();

} // namespace StartupWarmUp
