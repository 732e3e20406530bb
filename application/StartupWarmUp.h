#pragma once
// Start-up work that the search window needs before it maps and that does
// not depend on the main thread, done on worker threads while the main
// thread goes on loading the rest of the program: fontconfig's configuration
// and font cache (the menu bar, toolbar and search field measure their texts
// before the window maps), and Qt's image-format plugins (Qt loads all of
// them at the first image it reads, the standard icons of the menu bar and
// toolbar among them). Nothing changes in what is loaded or in the order in
// which the program starts its parts.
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

// Loads fontconfig's configuration; nothing when the platform plugin uses
// another font back end. Needs no application object.
std::function<void()> fonts();

// Instantiates the image-format plugins; needs the application object (its
// library paths).
std::function<void()> imageFormats();

} // namespace StartupWarmUp
