#include "foundation/NotificationCenter.h"

#include <QMutex>
#include <QMetaObject>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

// What deliveries and removal of one observer share: whether it has been
// removed, and on which threads its block is running now.
struct ObserverState {
    std::mutex mutex;
    std::condition_variable idle;
    bool removed = false;
    std::vector<std::thread::id> running;

    // False when the observer has gone; else the caller is counted as running
    // the block until leave().
    bool enter()
    {
        std::lock_guard lock(mutex);
        if (removed)
            return false;
        running.push_back(std::this_thread::get_id());
        return true;
    }
    void leave()
    {
        std::lock_guard lock(mutex);
        running.erase(std::find(running.begin(), running.end(), std::this_thread::get_id()));
        idle.notify_all();
    }
    // Marks the observer removed and waits until no other thread runs its
    // block (this thread's own calls, further up its stack, are not waited for).
    void remove()
    {
        std::unique_lock lock(mutex);
        removed = true;
        const std::thread::id self = std::this_thread::get_id();
        idle.wait(lock, [&] {
            return std::all_of(running.begin(), running.end(), [&](std::thread::id id) { return id == self; });
        });
    }
};

struct Observer {
    NotificationCenter::Token token = 0;
    QString name;
    const void* object = nullptr;
    bool hasContext = false;
    QPointer<QObject> context;
    QMetaObject::Connection destroyedConnection;
    std::shared_ptr<NotificationCenter::Block> block;
    std::shared_ptr<ObserverState> state;
};
} // namespace

struct NotificationCenter::Private {
    QMutex mutex;
    std::vector<Observer> observers;   // registration order
    Token nextToken = 1;
};

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter* center = new NotificationCenter;   // outlives every observer
    return *center;
}

NotificationCenter::NotificationCenter() : d(std::make_unique<Private>()) {}

NotificationCenter::~NotificationCenter()
{
    QMutexLocker lock(&d->mutex);
    for (Observer& o : d->observers) {
        {
            std::lock_guard stateLock(o.state->mutex);
            o.state->removed = true;
        }
        QObject::disconnect(o.destroyedConnection);
    }
    d->observers.clear();
}

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, const void* object, Block block)
{
    return addObserver(nullptr, name, object, std::move(block));
}

NotificationCenter::Token NotificationCenter::addObserver(QObject* context, const QString& name,
                                                          const void* object, Block block)
{
    if (!block)
        return 0;
    Observer o;
    o.name = name;
    o.object = object;
    o.hasContext = context != nullptr;
    o.context = context;
    o.block = std::make_shared<Block>(std::move(block));
    o.state = std::make_shared<ObserverState>();
    QMutexLocker lock(&d->mutex);
    o.token = d->nextToken++;
    const Token token = o.token;
    if (context) {
        // Direct connection: the observer goes the moment its context does,
        // whichever thread destroys it.
        o.destroyedConnection = QObject::connect(context, &QObject::destroyed, [this, token] {
            removeObserver(token);
        });
    }
    d->observers.push_back(std::move(o));
    return token;
}

void NotificationCenter::removeObserver(Token token)
{
    if (token == 0)
        return;
    QMetaObject::Connection connection;
    std::shared_ptr<ObserverState> state;
    {
        QMutexLocker lock(&d->mutex);
        for (auto it = d->observers.begin(); it != d->observers.end(); ++it) {
            if (it->token == token) {
                state = it->state;
                connection = it->destroyedConnection;
                d->observers.erase(it);
                break;
            }
        }
    }
    if (connection)
        QObject::disconnect(connection);
    // Once this returns the block runs nowhere else: an observer may be
    // removed in its owner's destructor while another thread posts.
    if (state)
        state->remove();
}

void NotificationCenter::postNotification(const Notification& notification)
{
    struct Delivery {
        std::shared_ptr<Block> block;
        std::shared_ptr<ObserverState> state;
        bool hasContext;
        QPointer<QObject> context;
    };
    std::vector<Delivery> deliveries;
    {
        QMutexLocker lock(&d->mutex);
        for (const Observer& o : d->observers) {
            if (!o.name.isEmpty() && o.name != notification.name)
                continue;
            if (o.object && o.object != notification.objectIdentity)
                continue;
            deliveries.push_back({o.block, o.state, o.hasContext, o.context});
        }
    }
    for (const Delivery& delivery : deliveries) {
        // An observer removed by an earlier one in this round is not called.
        if (delivery.hasContext && delivery.context.isNull())
            continue;
        if (!delivery.state->enter())
            continue;
        struct Leave {
            ObserverState* state;
            ~Leave() { state->leave(); }
        } leave{delivery.state.get()};
        (*delivery.block)(notification);
    }
}

void NotificationCenter::postNotification(const QString& name, const void* objectIdentity, const QVariantMap& userInfo)
{
    Notification n;
    n.name = name;
    n.objectIdentity = objectIdentity;
    n.userInfo = userInfo;
    postNotification(n);
}

} // namespace platform
