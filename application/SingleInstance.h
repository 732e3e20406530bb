#pragma once
// One running copy of Pelorin per session. The first copy owns the bus name
// of the bundle identifier on the session bus and serves the freedesktop
// application interface (org.freedesktop.Application) at the matching
// object path ("app.pelorin.Pelorin" -> /app/pelorin/Pelorin):
//   Activate(platform data)             -> activateRequested: the program
//                                          shows its search window again
//   ActivateAction(name, parameters, platform data)
//                                       -> the handler added for that name
//   Open(URIs, platform data)           -> activateRequested (Pelorin opens
//                                          no documents)
// A copy started while another runs asks that copy to Activate, handing on
// its start-up notification id or activation token, and then ends; one
// started while the other quits (it has let go of the name, or stops
// answering) takes the name over.
// Without a session bus every copy runs on its own.
//
// Actions are added by name (addAction); parameters arrive as the D-Bus
// variants unwrapped. A handler answers an error text when it cannot do what
// was asked, and the caller receives it as the D-Bus error
// org.freedesktop.DBus.Error.InvalidArgs; an unknown action name answers
// org.freedesktop.DBus.Error.UnknownMethod. Main thread only.
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        Primary,     // this copy owns the name and serves the interface
        Secondary,   // another copy owns it and was asked to activate
        NoBus,       // no session bus: this copy runs on its own
        Failed,      // the name is owned, but its owner did not answer
        Released,    // this copy owned the name and let it go (quitting)
    };
    // Answers an empty string when done, else the error's message.
    using ActionHandler = std::function<QString(const QVariantList& parameters, const QVariantMap& platformData)>;

    explicit SingleInstance(const QString& identifier, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The bus name and the object path for an identifier.
    static QString busName(const QString& identifier);
    static QString objectPath(const QString& identifier);

    // Registers the interface and claims the name; when another copy owns
    // it, asks that copy to activate. Call once, before the windows load.
    Claim claim();
    Claim state() const { return state_; }
    // Lets go of the name and the interface (the copy is quitting), so that
    // a copy started now runs instead of handing over to this one.
    void release();
    QString identifier() const { return identifier_; }

    // Adds (or replaces) the handler of an action of ActivateAction.
    void addAction(const QString& name, ActionHandler handler);
    bool hasAction(const QString& name) const { return actions_.contains(name); }
    QStringList actionNames() const { return actions_.keys(); }

    // The platform data that a starting copy hands to the running one: its
    // start-up id and activation token, from the environment.
    static QVariantMap platformDataFromEnvironment();

Q_SIGNALS:
    void activateRequested(const QVariantMap& platformData);

private:
    friend class SingleInstanceAdaptor;
    void activate(const QVariantMap& platformData);
    // The error name and message for the caller; both empty when done.
    std::pair<QString, QString> activateAction(const QString& name, const QVariantList& parameters,
                                               const QVariantMap& platformData);

    QString identifier_;
    Claim state_ = Claim::NoBus;
    QHash<QString, ActionHandler> actions_;
};
