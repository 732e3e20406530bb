#pragma once
// Named notifications with an optional object and a user-info dictionary.
// Observers register for a name (empty: every name) and optionally for one
// object (by identity); delivery is synchronous, on the posting thread, in
// registration order. Registering and removing are safe from any thread, also
// from inside a delivery. removeObserver returns once the observer's block
// runs on no other thread (a call further up the caller's own stack goes on),
// so an owner may remove its observer in its destructor while other threads
// post; a block must therefore not wait for a thread that may be removing it.
#include <QString>
#include <QVariantMap>
#include <QPointer>
#include <QObject>
#include <any>
#include <functional>
#include <memory>

namespace platform {

class Notification {
public:
    QString name;
    std::any object;                 // usually a std::shared_ptr<T>
    const void* objectIdentity = nullptr;
    QVariantMap userInfo;

    // The object as shared_ptr<T>, or null when it holds something else.
    template <class T> std::shared_ptr<T> objectAs() const {
        if (auto p = std::any_cast<std::shared_ptr<T>>(&object)) return *p;
        return nullptr;
    }
};

class NotificationCenter {
public:
    using Token = quint64;
    using Block = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();
    NotificationCenter();
    ~NotificationCenter();

    // object: only notifications posted with this object identity (nullptr: any).
    Token addObserver(const QString& name, const void* object, Block block);
    // As above; the observer is removed when context is destroyed, and is not
    // called once context has gone.
    Token addObserver(QObject* context, const QString& name, const void* object, Block block);
    void removeObserver(Token token);

    void postNotification(const Notification& notification);
    void postNotification(const QString& name, const void* objectIdentity = nullptr, const QVariantMap& userInfo = {});
    template <class T>
    void postNotification(const QString& name, const std::shared_ptr<T>& object, const QVariantMap& userInfo = {}) {
        Notification n;
        n.name = name;
        n.object = object;
        n.objectIdentity = object.get();
        n.userInfo = userInfo;
        postNotification(n);
    }

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace platform
