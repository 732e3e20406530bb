#pragma once
// The user's settings: values the user (or the program) wrote, over the
// registered values that come from the bundle's "PelorinDefaults" property
// list. Reading follows the classic user-defaults rules:
//   - integerForKey / doubleForKey take a number, a boolean or a numeric string;
//     anything else, or an absent key, reads 0;
//   - boolForKey takes a boolean, a number (non-zero is true) or the strings
//     "YES"/"true"/"1" (case-insensitive); absent reads false;
//   - stringForKey takes a string or a number; absent reads a null QString;
//   - objectForKey answers the user value, else the registered value, else an
//     invalid QVariant.
// Values are stored with QSettings (INI) under the XDG config folder.
// Every member is safe to call from several threads at once. valueChanged is
// emitted on the thread that changed the value, after the change.
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QStringList>
#include <QByteArray>
#include <memory>

namespace platform {

class UserDefaults : public QObject {
    Q_OBJECT
public:
    // The process-wide instance (the application's settings file).
    static UserDefaults* standardUserDefaults();

    // A separate store at the given INI file path (tests, tools).
    explicit UserDefaults(const QString& storePath, QObject* parent = nullptr);
    ~UserDefaults() override;

    // Registered values: read when no user value exists, never written out.
    void registerDefaults(const QVariantMap& values);
    // Reads a property list (XML or binary) whose root is a dictionary and
    // registers its entries. Answers false (registering nothing) when the
    // file is missing or not such a property list.
    bool registerDefaultsFromPropertyList(const QString& path);
    QVariantMap registeredDefaults() const;

    QVariant objectForKey(const QString& key) const;
    QString stringForKey(const QString& key) const;
    qint64 integerForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;
    bool boolForKey(const QString& key) const;
    QByteArray dataForKey(const QString& key) const;
    QVariantList arrayForKey(const QString& key) const;
    QVariantMap dictionaryForKey(const QString& key) const;
    // True when the user (not only the registration) holds a value.
    bool hasUserValueForKey(const QString& key) const;

    void setObject(const QVariant& value, const QString& key);   // invalid QVariant removes
    void setInteger(qint64 value, const QString& key);
    void setDouble(double value, const QString& key);
    void setBool(bool value, const QString& key);
    void setString(const QString& value, const QString& key);
    void setData(const QByteArray& value, const QString& key);
    void removeObjectForKey(const QString& key);

    // Writes pending changes to disk.
    bool synchronize();

Q_SIGNALS:
    // The effective value of key may have changed.
    void valueChanged(const QString& key);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace platform
