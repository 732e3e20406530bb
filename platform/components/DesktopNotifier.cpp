/*
 * Posts a notification in two asynchronous D-Bus steps: GetCapabilities is asked first, and its
 * reply handler sends Notify with the body escaped or plain. The texts, hints and timeout are
 * prepared before the first call and captured by value, so the second step needs nothing from the
 * caller. The return value of notifyWithTitle says only whether the session bus was connected; the
 * outcome follows as notificationPosted or notificationFailed. A missing bus and an error reply to
 * either call all go through reportFailure.
 */
#include "components/DesktopNotifier.h"

#include "foundation/Bundle.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcNotifications, "pelorin.platform.notifications")
} // namespace

namespace platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kLargestImageSide = 256;   // servers show icons small; keep the message small too

// The "image-data" hint: (iiibiiay) width, height, row stride, has alpha,
// bits per sample, channels, RGBA bytes.
struct NotificationImage {
    QImage image;   // RGBA8888
};

// Writes the fields in the order of the (iiibiiay) signature. The constants true, 8 and 4 describe
// RGBA8888, so the image must have been converted to that format before it gets here. A 256 x 128
// image goes out with a stride of 1024 and 131072 bytes.
QDBusArgument& operator<<(QDBusArgument& argument, const NotificationImage& value)
{
    const QImage& image = value.image;
    argument.beginStructure();
    argument << image.width() << image.height() << int(image.bytesPerLine()) << true << 8 << 4
             << QByteArray(reinterpret_cast<const char*>(image.constBits()), int(image.sizeInBytes()));
    argument.endStructure();
    return argument;
}

// qDBusRegisterMetaType needs both stream operators to compile, so this one exists although it
// leaves its value untouched.
const QDBusArgument& operator>>(const QDBusArgument& argument, NotificationImage&)
{
    return argument;   // only ever sent
}

// Maps -2 and -1 to 0, 0 and 1 to 1, and 2 or more to 2. The uchar return type matters: it is what
// makes the hint a D-Bus byte.
uchar urgencyForPriority(int priority)
{
    if (priority < 0)
        return 0;   // low
    if (priority >= 2)
        return 2;   // critical
    return 1;       // normal
}

} // namespace

} // namespace platform

// The macro has to stand at global scope, so the namespace is closed before it and opened again
// after it.
Q_DECLARE_METATYPE(platform::NotificationImage)

namespace platform {

DesktopNotifier* DesktopNotifier::sharedNotifier()
{
    // The type is registered before the first notifier exists, so an image hint can be marshalled
    // from the first notification on.
    static DesktopNotifier* instance = [] {
        qDBusRegisterMetaType<NotificationImage>();
        return new DesktopNotifier;
    }();
    return instance;
}

QString DesktopNotifier::desktopEntryName()
{
    QString name = QGuiApplication::desktopFileName();
    // The suffix is 8 characters long and goes before the empty test, so a name of just ".desktop"
    // also falls back to the bundle identifier.
    if (name.endsWith(QLatin1String(".desktop")))
        name.chop(8);
    if (name.isEmpty())
        name = Bundle::mainBundle().bundleIdentifier();
    return name;
}

void DesktopNotifier::reportFailure(const QString& message)
{
    qCWarning(lcNotifications, "Desktop notification not shown: %s", qPrintable(message));
    Q_EMIT notificationFailed(message);
}

bool DesktopNotifier::notifyWithTitle(const QString& title, const QString& description, const QString& notificationName,
                                      const QByteArray& iconData, int priority, bool isSticky, const QVariant&)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        reportFailure(QStringLiteral("no session bus: %1").arg(bus.lastError().message()));
        return false;
    }

    // The delegate is asked here and not in the reply handler, so it is not touched once this
    // method has returned.
    const QString appName = delegate_ ? delegate_->applicationNameForDesktopNotifier() : QCoreApplication::applicationName();
    const QString entry = desktopEntryName();

    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(urgencyForPriority(priority)));
    hints.insert(QStringLiteral("desktop-entry"), entry);
    if (!notificationName.isEmpty())
        hints.insert(QStringLiteral("category"), QStringLiteral("x-") + notificationName);   // a vendor category
    QImage image;
    // Data that cannot be decoded only costs the picture: the notification is still sent, without
    // the hint.
    if (!iconData.isEmpty() && image.loadFromData(iconData)) {
        // A 1024 x 512 picture becomes 256 x 128; smaller ones are not enlarged.
        if (image.width() > kLargestImageSide || image.height() > kLargestImageSide)
            image = image.scaled(kLargestImageSide, kLargestImageSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        NotificationImage value { image.convertToFormat(QImage::Format_RGBA8888) };
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(value));
    }

    // Servers that read markup in the body would take the caller's text
    // (a photo's title, say) as markup, links and images included: ask
    // first, and send such a server the text escaped.
    const int timeout = isSticky ? 0 : -1;
    QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    auto* asking = new QDBusPendingCallWatcher(bus.asyncCall(ask), this);
    // The notifier is both the parent of the watcher and the context of the connection, so the
    // handler cannot run after the notifier is gone.
    connect(asking, &QDBusPendingCallWatcher::finished, this,
            [this, appName, entry, title, description, hints, timeout](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QStringList> capabilities = *w;
        if (capabilities.isError()) {
            reportFailure(capabilities.error().message());
            return;
        }
        const bool markup = capabilities.value().contains(QStringLiteral("body-markup"));
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        // The order and types of these arguments are fixed by Notify: uint(0) asks for a new
        // notification instead of replacing one, and the empty list means no action buttons. A
        // timeout of 0 never expires and -1 leaves it to the server. With markup, "a < b" is sent
        // as "a &lt; b".
        call << appName << uint(0) << entry << title << (markup ? description.toHtmlEscaped() : description)
             << QStringList() << hints << timeout;
        auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            QDBusPendingReply<uint> reply = *w;
            if (reply.isError()) {
                reportFailure(reply.error().message());
                return;
            }
            Q_EMIT notificationPosted(reply.value());
        });
    });
    return true;
}

} // namespace platform
