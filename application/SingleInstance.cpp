#include "SingleInstance.h"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QThread>

namespace {
Q_LOGGING_CATEGORY(lcInstance, "pelorin.app.instance")

const QString ApplicationInterface = QStringLiteral("org.freedesktop.Application");
// How long a starting copy tries to reach the running one, or to take over
// from one that is quitting.
constexpr int ClaimTimeoutMs = 10000;

// A D-Bus variant's value, with nested variants unwrapped.
QVariant unwrapped(const QVariant& value)
{
    if (value.canConvert<QDBusVariant>())
        return unwrapped(value.value<QDBusVariant>().variant());
    return value;
}

QVariantMap unwrapped(const QVariantMap& map)
{
    QVariantMap result;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        result.insert(it.key(), unwrapped(it.value()));
    return result;
}

} // namespace

// The object that the bus sees: org.freedesktop.Application, handing each
// call to the SingleInstance it belongs to.
class SingleInstanceAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    explicit SingleInstanceAdaptor(SingleInstance* instance) : QDBusAbstractAdaptor(instance), instance_(instance) {}

public Q_SLOTS:
    void Activate(const QVariantMap& platform_data) { instance_->activate(unwrapped(platform_data)); }
    void Open(const QStringList& uris, const QVariantMap& platform_data)
    {
        Q_UNUSED(uris);
        instance_->activate(unwrapped(platform_data));
    }
    void ActivateAction(const QString& action_name, const QVariantList& parameter, const QVariantMap& platform_data,
                        const QDBusMessage& message)
    {
        QVariantList parameters;
        for (const QVariant& value : parameter)
            parameters.append(unwrapped(value));
        const auto [errorName, errorMessage] = instance_->activateAction(action_name, parameters, unwrapped(platform_data));
        if (errorName.isEmpty())
            return;
        message.setDelayedReply(true);
        QDBusConnection::sessionBus().send(message.createErrorReply(errorName, errorMessage));
    }

private:
    SingleInstance* instance_;
};

SingleInstance::SingleInstance(const QString& identifier, QObject* parent) : QObject(parent), identifier_(identifier) {}

SingleInstance::~SingleInstance()
{
    release();
}

QString SingleInstance::busName(const QString& identifier)
{
    return identifier;
}

QString SingleInstance::objectPath(const QString& identifier)
{
    // Elements of an object path are [A-Za-z0-9_]; the freedesktop rule maps
    // the name's dots to slashes and every other character to "_".
    QString path;
    for (const QChar c : identifier) {
        if (c == QLatin1Char('.'))
            path += QLatin1Char('/');
        else if ((c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('_'))
            path += c;
        else
            path += QLatin1Char('_');
    }
    return QLatin1Char('/') + path;
}

SingleInstance::Claim SingleInstance::claim()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || identifier_.isEmpty()) {
        qCInfo(lcInstance) << "No session bus: this copy runs on its own";
        return state_ = Claim::NoBus;
    }
    // The interface is there before the name, so a copy that finds the name
    // owned can always call it.
    new SingleInstanceAdaptor(this);
    const QString path = objectPath(identifier_);
    if (!bus.registerObject(path, this, QDBusConnection::ExportAdaptors)) {
        qCWarning(lcInstance).noquote() << "Cannot register" << path << "on the session bus:" << bus.lastError().message();
        return state_ = Claim::NoBus;
    }
    // A copy that is quitting lets go of the name before it stops answering
    // (release); one that finds the name owned and gets no answer tries
    // again for a while, so that starting Pelorin while it quits starts it.
    QDeadlineTimer deadline(ClaimTimeoutMs);
    QString problem;
    do {
        const auto reply = bus.interface()->registerService(busName(identifier_), QDBusConnectionInterface::DontQueueService,
                                                            QDBusConnectionInterface::DontAllowReplacement);
        if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered)
            return state_ = Claim::Primary;
        // Another copy runs: ask it to show itself.
        QDBusMessage call = QDBusMessage::createMethodCall(busName(identifier_), path, ApplicationInterface,
                                                           QStringLiteral("Activate"));
        call << platformDataFromEnvironment();
        const QDBusMessage answer = bus.call(call, QDBus::Block, int(qMax<qint64>(1, deadline.remainingTime())));
        if (answer.type() != QDBusMessage::ErrorMessage) {
            bus.unregisterObject(path);
            return state_ = Claim::Secondary;
        }
        problem = answer.errorMessage();
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    bus.unregisterObject(path);
    qCWarning(lcInstance).noquote() << "Pelorin is already running but does not answer:" << problem;
    return state_ = Claim::Failed;
}

void SingleInstance::release()
{
    if (state_ != Claim::Primary)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(objectPath(identifier_));
    bus.unregisterService(busName(identifier_));
    state_ = Claim::Released;
}

void SingleInstance::addAction(const QString& name, ActionHandler handler)
{
    actions_.insert(name, std::move(handler));
}

QVariantMap SingleInstance::platformDataFromEnvironment()
{
    QVariantMap data;
    const QByteArray startupId = qgetenv("DESKTOP_STARTUP_ID");
    if (!startupId.isEmpty())
        data.insert(QStringLiteral("desktop-startup-id"), QString::fromUtf8(startupId));
    const QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
    if (!token.isEmpty())
        data.insert(QStringLiteral("activation-token"), QString::fromUtf8(token));
    return data;
}

void SingleInstance::activate(const QVariantMap& platformData)
{
    Q_EMIT activateRequested(platformData);
}

std::pair<QString, QString> SingleInstance::activateAction(const QString& name, const QVariantList& parameters,
                                                          const QVariantMap& platformData)
{
    const auto it = actions_.constFind(name);
    if (it == actions_.constEnd()) {
        qCWarning(lcInstance).noquote() << "No action named" << name;
        return {QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), QStringLiteral("No action named %1").arg(name)};
    }
    const QString error = (*it)(parameters, platformData);
    if (error.isEmpty())
        return {};
    return {QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), error};
}

#include "SingleInstance.moc"
