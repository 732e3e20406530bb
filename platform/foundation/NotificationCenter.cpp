#include "NotificationCenter.h"

#include <QMutex>
#include <QMetaObject>

#include <atomic>

#include <vector>

namespace platform {

namespace {
struct Observer {
    NotificationCenter::Token token = 0;
    QString name;
    const void* object = nullptr;
    bool hasContext = false;
    QPointer<QObject> context;
    QMetaObject::Connection destroyedConnection;
    std::shared_ptr<NotificationCenter::Block> block;
    std::shared_ptr<std::atomic<bool>> removed;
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
        o.removed->store(true);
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
    o.removed = std::make_shared<std::atomic<bool>>(false);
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
    {
        QMutexLocker lock(&d->mutex);
        for (auto it = d->observers.begin(); it != d->observers.end(); ++it) {
            if (it->token == token) {
                it->removed->store(true);
                connection = it->destroyedConnection;
                d->observers.erase(it);
                break;
            }
        }
    }
    if (connection)
        QObject::disconnect(connection);
}

void NotificationCenter::postNotification(const Notification& notification)
{
    struct Delivery {
        std::shared_ptr<Block> block;
        std::shared_ptr<std::atomic<bool>> removed;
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
            deliveries.push_back({o.block, o.removed, o.hasContext, o.context});
        }
    }
    for (const Delivery& delivery : deliveries) {
        // An observer removed by an earlier one in this round is not called.
        if (delivery.removed->load())
            continue;
        if (delivery.hasContext && delivery.context.isNull())
            continue;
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
