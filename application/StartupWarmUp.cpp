#include "StartupWarmUp.h"

#include <QBuffer>
#include <QImageReader>

#include <dlfcn.h>

namespace StartupWarmUp {

Worker::Worker(const std::function<void()>& job)
{
    if (job)
        thread_ = std::thread(job);
}

Worker::~Worker()
{
    if (thread_.joinable())
        thread_.join();
}

std::function<void()> fonts()
{
    // Qt's platform plugin brings fontconfig in. Loading its configuration
    // is safe from any thread: a second caller meanwhile loads its own.
    using FcInitFunction = int (*)();
    const auto fcInit = reinterpret_cast<FcInitFunction>(::dlsym(RTLD_DEFAULT, "FcInit"));
    if (!fcInit)
        return {};
    return [fcInit] { fcInit(); };
}

std::function<void()> imageFormats()
{
    return [] {
        // Asking for a format of Qt's own makes the reader instantiate every
        // plugin to ask it too; image readers are reentrant.
        QBuffer empty;
        QImageReader reader(&empty, "png");
        reader.canRead();
    };
}

} // namespace StartupWarmUp
