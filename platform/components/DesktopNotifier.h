#pragma once
// Desktop notifications over the freedesktop notification interface
// (org.freedesktop.Notifications on the session bus). Each notification
// carries its title and description, the application's name (asked of the
// delegate), icon name and desktop entry, the image as "image-data", the
// priority as "urgency" and stickiness as no expiry. The description is
// plain text (escaped for servers that read markup). Without a notification
// server nothing is posted and one line is logged.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>

namespace platform {

class DesktopNotifierDelegate {
public:
    virtual ~DesktopNotifierDelegate() = default;
    // The application's name as the notifications show it.
    virtual QString applicationNameForDesktopNotifier() = 0;
};

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    static DesktopNotifier* sharedNotifier();

    void setDelegate(DesktopNotifierDelegate* delegate) { delegate_ = delegate; }   // not owned
    DesktopNotifierDelegate* delegate() const { return delegate_; }

    // Posts one notification. notificationName names its type; iconData is
    // an encoded image (PNG, JPEG, ...) or empty; priority runs from -2 (very
    // low) to 2 (emergency); a sticky notification stays until dismissed.
    // clickContext is kept for the caller's click handling (none here).
    // Answers false when no session bus could be reached; a missing server
    // is found out later and logged.
    bool notifyWithTitle(const QString& title, const QString& description, const QString& notificationName,
                         const QByteArray& iconData, int priority, bool isSticky,
                         const QVariant& clickContext = QVariant());

    // The icon name and desktop entry sent with every notification: the
    // application's desktop file name (QGuiApplication::desktopFileName),
    // else the bundle identifier.
    static QString desktopEntryName();

Q_SIGNALS:
    // The server took the notification and gave it this id.
    void notificationPosted(uint id);
    // The notification could not be shown (no server, or it refused).
    void notificationFailed(const QString& message);

private:
    DesktopNotifier() = default;
    void reportFailure(const QString& message);
    DesktopNotifierDelegate* delegate_ = nullptr;
};

} // namespace platform
