#include "StartupWarmUp.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImageReader>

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
    return [] {
        // The font database and fontconfig's configuration are shared by all
        // threads (the database under a lock of its own): the families and
        // the interface font's match and fallbacks found here are found once
        // for the whole program.
        QFontMetricsF(QGuiApplication::font()).height();
    };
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
