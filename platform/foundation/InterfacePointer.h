#pragma once
// A non-owning pointer to an interface (a data source, a delegate) that
// notices when the object behind it goes away: when the object is also a
// QObject, get() answers null once it has been destroyed. For plain objects
// it is an ordinary pointer, and their owner must clear it in time.
#include <QObject>
#include <QPointer>

namespace platform {

template <class Interface>
class InterfacePointer {
public:
    InterfacePointer() = default;
    InterfacePointer(Interface* pointer) { *this = pointer; }
    InterfacePointer& operator=(Interface* pointer)
    {
        pointer_ = pointer;
        object_ = dynamic_cast<QObject*>(pointer);
        isObject_ = object_ != nullptr;
        return *this;
    }
    Interface* get() const { return isObject_ && !object_ ? nullptr : pointer_; }
    Interface* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    // The QObject behind the interface, or null.
    QObject* object() const { return object_.data(); }

private:
    Interface* pointer_ = nullptr;
    QPointer<QObject> object_;
    bool isObject_ = false;
};

} // namespace platform
