#pragma once
// The image browser's decoding threads (internal to ImageBrowserView): image
// files read and scaled with QImageReader on a pool of their own, newest
// request first, so that the cells on screen now are served before those that
// were on screen a moment ago. Requests that are no longer wanted are dropped
// before they start.
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>

namespace platform {

struct ImageDecodeQueue;

class ImageBrowserDecoder {
public:
    // done runs on the thread of receiver (the main thread), unless receiver
    // has gone by then.
    using Done = std::function<void(const QString& key, const QImage& image)>;

    ImageBrowserDecoder(QObject* receiver, Done done);
    ~ImageBrowserDecoder();   // drops what is queued and waits for running reads

    // Reads path scaled to fit maxPixels x maxPixels (never enlarged); a
    // failed read delivers a null image.
    void request(const QString& key, const QString& path, int maxPixels);
    bool isPending(const QString& key) const;
    // Drops queued requests whose keys are not in wanted.
    void retainOnly(const QSet<QString>& wanted);
    int pendingCount() const;

    static QImage decode(const QString& path, int maxPixels);

private:
    std::shared_ptr<ImageDecodeQueue> queue_;
    QThreadPool pool_;
};

} // namespace platform
