/*
 * Starts an accessibility bus and reads other programs' object trees over it with blocking D-Bus
 * calls. start() runs the launcher, asks for the bus address on the session bus and opens a
 * connection under a fixed name; texts() and screenRectOf() look that connection up by name, so
 * they give empty results until start() has succeeded. Both hand a visitor to walk() for each
 * application under the registry root, and the visitor's answer decides whether the search goes
 * on.
 */
#include "support/AccessibleTexts.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QThread>

namespace testsupport {

namespace {

const QString AccessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString ConnectionName = QStringLiteral("testsupport-a11y");

struct Reference {
    QString service;
    QString path;
};

// A failed or timed-out call gives an empty list, so an object that vanished during a walk counts
// as a leaf.
QList<Reference> childrenOf(const QDBusConnection& bus, const Reference& object)
{
    QDBusMessage call = QDBusMessage::createMethodCall(object.service, object.path, AccessibleInterface,
                                                       QStringLiteral("GetChildren"));
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    QList<Reference> children;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return children;
    // The argument has to be const: on a non-const QDBusArgument, beginStructure() picks the
    // overload that writes instead of the one that reads.
    const QDBusArgument argument = reply.arguments().first().value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        Reference child;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> child.service >> path;
        argument.endStructure();
        child.path = path.path();
        children.append(child);
    }
    argument.endArray();
    return children;
}

QString nameOf(const QDBusConnection& bus, const Reference& object)
{
    QDBusMessage call = QDBusMessage::createMethodCall(object.service, object.path,
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << AccessibleInterface << QStringLiteral("Name");
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Get wraps the property in a D-Bus variant, which is unwrapped here before the text is read.
    return reply.arguments().first().value<QDBusVariant>().variant().toString();
}

// Visits object and its descendants, depth first, until visit answers true;
// true when it did.
template <class Visit>
bool walk(const QDBusConnection& bus, const Reference& object, int depth, Visit visit)
{
    if (visit(object, nameOf(bus, object)))
        return true;
    // Tested after the visit, so an object at depth 0 is still visited but its children are not
    // fetched: with 1, an application and its direct children are seen. The limit also ends a walk
    // through references that form a loop.
    if (depth <= 0)
        return false;
    for (const Reference& child : childrenOf(bus, object))
        if (walk(bus, child, depth - 1, visit))
            return true;
    return false;
}

QRect extentsOf(const QDBusConnection& bus, const Reference& object)
{
    QDBusMessage call = QDBusMessage::createMethodCall(object.service, object.path,
                                                       QStringLiteral("org.a11y.atspi.Component"),
                                                       QStringLiteral("GetExtents"));
    // GetExtents takes an unsigned argument; a plain int would be sent with another D-Bus
    // signature.
    call << quint32(0);   // screen coordinates
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    const QDBusArgument argument = reply.arguments().first().value<QDBusArgument>();
    int x = 0, y = 0, width = 0, height = 0;
    argument.beginStructure();
    argument >> x >> y >> width >> height;
    argument.endStructure();
    return QRect(x, y, width, height);
}

const Reference Root{QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")};

} // namespace

AccessibleTexts::~AccessibleTexts()
{
    QDBusConnection::disconnectFromBus(ConnectionName);
    if (launcher_.state() != QProcess::NotRunning) {
        launcher_.terminate();
        if (!launcher_.waitForFinished(5000))
            launcher_.kill();
        launcher_.waitForFinished();
    }
}

bool AccessibleTexts::start()
{
    launcher_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    launcher_.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {QStringLiteral("--launch-immediately")});
    if (!launcher_.waitForStarted(10000))
        return false;
    // The launcher answers once it has its name on the session bus.
    const QDeadlineTimer deadline(20000);
    // Until the launcher owns its name the call fails, and the loop tries again after 50 ms. The
    // deadline is checked only between tries, so a last call of up to 2 s can run past the 20 s.
    while (!deadline.hasExpired()) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            address_ = reply.arguments().first().toString();
            break;
        }
        QThread::msleep(50);
    }
    if (address_.isEmpty())
        return false;
    return QDBusConnection::connectToBus(address_, ConnectionName).isConnected();
}

QProcessEnvironment AccessibleTexts::environment(QProcessEnvironment base)
{
    // Makes Qt turn its accessibility bridge on even when no screen reader is detected. base is a
    // copy, so the caller's environment stays as it was.
    base.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    return base;
}

QStringList AccessibleTexts::texts(int maxDepth) const
{
    QStringList texts;
    const QDBusConnection bus(ConnectionName);
    if (!bus.isConnected())
        return texts;
    for (const Reference& application : childrenOf(bus, Root))
        walk(bus, application, maxDepth, [&](const Reference&, const QString& name) {
            // Objects without a name are left out, but the walk still goes on to their children;
            // equal names are kept as often as they occur.
            if (!name.isEmpty())
                texts.append(name);
            return false;
        });
    return texts;
}

QRect AccessibleTexts::screenRectOf(const QString& name, int maxDepth) const
{
    const QDBusConnection bus(ConnectionName);
    QRect found;
    if (!bus.isConnected())
        return found;
    for (const Reference& application : childrenOf(bus, Root))
        if (walk(bus, application, maxDepth, [&](const Reference& object, const QString& objectName) {
                // The match is exact and case-sensitive. The first hit ends the search even if its
                // extents cannot be read, which leaves the rectangle empty.
                if (objectName != name)
                    return false;
                found = extentsOf(bus, object);
                return true;
            }))
            break;
    return found;
}

} // namespace testsupport
