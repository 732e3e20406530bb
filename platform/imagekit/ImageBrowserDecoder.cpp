/*
 * Queues image reads, runs them on a small thread pool and hands the results back on the
 * receiver's thread. A request adds one entry to a shared list and starts one pool task; the task
 * takes whichever entry is newest when it runs, decodes it outside the lock and posts the image to
 * the receiver. A key stays pending from its request until that posted call runs, so a second
 * request for it adds nothing. Tasks and posted calls hold the shared queue themselves, so it can
 * outlive the decoder.
 */
#include "imagekit/ImageBrowserDecoder.h"

#include <QImageReader>
#include <QMetaObject>
#include <QPointer>

#include <deque>
#include <mutex>

namespace platform {

struct ImageDecodeRequest {
    QString key;
    QString path;
    int maxPixels = 0;
};

struct ImageDecodeQueue {
    std::mutex mutex;
    std::deque<ImageDecodeRequest> requests;   // newest at the back
    QSet<QString> pending;                     // queued or being read
    QPointer<QObject> receiver;
    ImageBrowserDecoder::Done done;
};

ImageBrowserDecoder::ImageBrowserDecoder(QObject* receiver, Done done)
    : queue_(std::make_shared<ImageDecodeQueue>())
{
    queue_->receiver = receiver;
    queue_->done = std::move(done);
    // Enough to fill a screen quickly, few enough to leave the main thread
    // and the display server their cores.
    pool_.setMaxThreadCount(qBound(2, QThread::idealThreadCount() / 2, 4));
    pool_.setObjectName(QStringLiteral("ImageBrowserDecoder"));
}

ImageBrowserDecoder::~ImageBrowserDecoder()
{
    {
        // With the list empty and the receiver cleared, tasks that have not taken an entry return
        // at once and a result already posted no longer reaches done. The lock must be released
        // before waitForDone, because the tasks waited for take it too.
        std::lock_guard lock(queue_->mutex);
        queue_->requests.clear();
        queue_->receiver = nullptr;
    }
    pool_.waitForDone();
}

void ImageBrowserDecoder::request(const QString& key, const QString& path, int maxPixels)
{
    {
        std::lock_guard lock(queue_->mutex);
        if (queue_->pending.contains(key))
            return;
        queue_->pending.insert(key);
        queue_->requests.push_back({key, path, maxPixels});
    }
    std::shared_ptr<ImageDecodeQueue> queue = queue_;
    // A task is not tied to the request that started it: with A, B and C queued, the next task to
    // run reads C. After retainOnly has dropped entries, surplus tasks find the list empty and
    // return.
    pool_.start([queue] {
        ImageDecodeRequest next;
        QPointer<QObject> receiver;
        {
            std::lock_guard lock(queue->mutex);
            if (queue->requests.empty())
                return;   // dropped before it started
            next = std::move(queue->requests.back());
            queue->requests.pop_back();
            receiver = queue->receiver;
        }
        if (!receiver)
            return;
        QImage image = decode(next.path, next.maxPixels);
        QObject* target = receiver.data();
        if (!target)
            return;
        // The receiver lives on the main thread; a posted call to an object
        // that is destroyed before it runs is dropped with the object.
        QMetaObject::invokeMethod(target, [queue, key = next.key, image = std::move(image)] {
            {
                // The lock ends before done runs, since std::mutex is not recursive and done may
                // call back into the decoder.
                std::lock_guard lock(queue->mutex);
                queue->pending.remove(key);
            }
            if (queue->receiver)
                queue->done(key, image);
        }, Qt::QueuedConnection);
    });
}

bool ImageBrowserDecoder::isPending(const QString& key) const
{
    std::lock_guard lock(queue_->mutex);
    return queue_->pending.contains(key);
}

int ImageBrowserDecoder::pendingCount() const
{
    std::lock_guard lock(queue_->mutex);
    return int(queue_->pending.size());
}

void ImageBrowserDecoder::retainOnly(const QSet<QString>& wanted)
{
    std::lock_guard lock(queue_->mutex);
    auto& requests = queue_->requests;
    for (auto it = requests.begin(); it != requests.end();) {
        if (!wanted.contains(it->key)) {
            // A read that has begun has left requests, so its key stays pending here and its image
            // is still delivered.
            queue_->pending.remove(it->key);
            it = requests.erase(it);
        } else {
            ++it;
        }
    }
}

QImage ImageBrowserDecoder::decode(const QString& path, int maxPixels)
{
    if (path.isEmpty() || maxPixels <= 0)
        return {};
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    const bool transposed = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    if (size.isValid()) {
        // The reader's size and scaled size are those before rotation. For a 4000 x 3000 file
        // turned by 90 degrees and maxPixels 200, shown is 3000 x 4000, shrinks to 150 x 200 and
        // is passed on as 200 x 150.
        QSize shown = transposed ? size.transposed() : size;
        if (shown.width() > maxPixels || shown.height() > maxPixels) {
            // A long, thin image would lose a side to rounding: 10000 x 10 at 200 gives 200 x 0,
            // raised to 200 x 1.
            shown = shown.scaled(maxPixels, maxPixels, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
            reader.setScaledSize(transposed ? shown.transposed() : shown);
        }
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Covers formats that could not tell their size before the read.
    if (image.width() > maxPixels || image.height() > maxPixels)
        image = image.scaled(maxPixels, maxPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // The format the raster engine paints fastest.
    const QImage::Format fast = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (image.format() != fast)
        image.convertTo(fast);
    return image;
}

} // namespace platform
