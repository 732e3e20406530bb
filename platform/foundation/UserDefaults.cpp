/*
 * Keeps settings in an INI file through QSettings, with a map of registered values in memory
 * behind it. The typed readers fetch through Private::value, which tries the stored settings first
 * and the map second, and then convert according to the type they find. The typed setters go
 * through setObject, which wraps a value so that its type survives the file. One mutex guards both
 * stores, and valueChanged goes out only after it is released. Changes reach the disk by
 * QSettings' delayed write, by synchronize() or in the destructor.
 */
#include "foundation/UserDefaults.h"

#include "foundation/PropertyList.h"
#include "foundation/VariantKinds.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>
#include <QLoggingCategory>

#include <cmath>
#include <limits>

namespace {
Q_LOGGING_CATEGORY(lcDefaults, "pelorin.platform.defaults")
} // namespace

namespace platform {

struct UserDefaults::Private {
    explicit Private(const QString& path) : settings(path, QSettings::IniFormat), writer(this)
    {
        // QSettings writes changes out later, from its own thread's event
        // loop: the main thread's, whichever thread made the store. That
        // write runs under our lock too (writer), or a change made meanwhile
        // on another thread could be left unwritten.
        settings.installEventFilter(&writer);
        // Without an application object both stay on the constructing thread. The filter has to
        // move along with the settings, because Qt ignores an event filter that lives in another
        // thread than the object it watches.
        if (QCoreApplication* app = QCoreApplication::instance()) {
            settings.moveToThread(app->thread());
            writer.moveToThread(app->thread());
        }
    }
    // Takes QSettings' delayed write (its update request) and makes it under
    // the lock.
    class DelayedWriter : public QObject {
    public:
        explicit DelayedWriter(Private* owner) : owner_(owner) {}
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (watched != &owner_->settings || event->type() != QEvent::UpdateRequest)
                return false;
            QMutexLocker lock(&owner_->mutex);
            owner_->settings.sync();
            // Swallows the event, so that QSettings does not handle it a second time outside the
            // lock.
            return true;
        }
    private:
        Private* owner_;
    };

    // Not recursive: code that holds it must not call value() or any other member that locks.
    // Mutable so that const readers can take it.
    mutable QMutex mutex;
    QSettings settings;   // guarded by mutex
    DelayedWriter writer;
    // Also guarded by mutex. Held as given, without the wrapping that stored values get.
    QVariantMap registered;

    QVariant value(const QString& key) const
    {
        QMutexLocker lock(&mutex);
        QVariant v = settings.value(key);
        if (v.isValid())
            return unwrap(v);
        // Returned without unwrap(): a registered list [7] was never wrapped, so unwrapping it
        // would turn the list into the bare number 7.
        return registered.value(key);
    }

    // QSettings writes a string or a byte array as it stands but turns
    // numbers, booleans and the items of lists into text. Every other value is
    // therefore stored inside a one-item list, which QSettings serializes with
    // its type intact ("@Variant(...)").
    static QVariant wrap(const QVariant& v)
    {
        const int id = v.metaType().id();
        if (id == QMetaType::QString || id == QMetaType::QByteArray)
            return v;
        return QVariant(QVariantList{v});
    }
    // Undoes wrap() by taking off exactly one level: the list [7] is stored as [[7]] and comes
    // back as [7]. Strings, byte arrays and lists of another length pass through as they are.
    static QVariant unwrap(const QVariant& v)
    {
        if (v.metaType().id() == QMetaType::QVariantList) {
            const QVariantList list = v.toList();
            if (list.size() == 1)
                return list.first();
        }
        return v;
    }
};

namespace {

using detail::variantIsNumber;

bool isString(const QVariant& v)
{
    return v.metaType().id() == QMetaType::QString;
}

// A string that reads as a number ("12", " 3.5", "-7"); ok false otherwise.
double numberFromString(const QString& text, bool* ok)
{
    const QString t = text.trimmed();
    double d = t.toDouble(ok);
    if (*ok)
        return d;
    // Leading numeric prefix, as strtod-based readers accept ("12px" reads 12).
    qsizetype end = 0;
    if (end < t.size() && (t[end] == u'-' || t[end] == u'+'))
        ++end;
    const qsizetype digitsStart = end;
    while (end < t.size() && t[end].isDigit())
        ++end;
    if (end < t.size() && t[end] == u'.') {
        ++end;
        while (end < t.size() && t[end].isDigit())
            ++end;
    }
    // Refuses a prefix without digits, such as "", "-", "." or "-.". The test for the point keeps
    // a single digit valid: "5px" also ends one past digitsStart, but on a digit. In "-.5px" the
    // scan stops after "-.5", which reads -0.5.
    if (end == digitsStart || (end == digitsStart + 1 && t[digitsStart] == u'.')) {
        *ok = false;
        return 0;
    }
    return t.left(end).toDouble(ok);
}

// Truncated toward zero; out-of-range values clamp, NaN reads 0.
qint64 integerFromDouble(double d)
{
    if (std::isnan(d))
        return 0;
    // The literal rounds to 2^63 as a double, the first value that no longer fits, so >= is needed
    // here. Casting a double outside the range of qint64 is undefined, hence the clamping before
    // the cast.
    if (d >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return qint64(d);
}

} // namespace

UserDefaults* UserDefaults::standardUserDefaults()
{
    // A static local is initialized once even when several threads ask at the same time; the
    // others wait for the lambda to finish.
    static UserDefaults* instance = [] {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                               + QStringLiteral("/Pelorin");
        QDir().mkpath(folder);
        auto* defaults = new UserDefaults(folder + QStringLiteral("/Pelorin.conf"));
        if (QCoreApplication* app = QCoreApplication::instance())
            defaults->moveToThread(app->thread());   // whichever thread asked first
        // The process-wide store is never destroyed: write it out when the
        // application object goes.
        qAddPostRoutine([] { UserDefaults::standardUserDefaults()->synchronize(); });
        return defaults;
    }();
    return instance;
}

UserDefaults::UserDefaults(const QString& storePath, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>(storePath))
{
    d->settings.setFallbacksEnabled(false);
}

UserDefaults::~UserDefaults()
{
    // The lock is released at the end of this body, before the member d, which holds the mutex, is
    // destroyed.
    QMutexLocker lock(&d->mutex);
    d->settings.sync();
}

// Merges into what is registered already: a key given again takes the new value, and other keys
// stay.
void UserDefaults::registerDefaults(const QVariantMap& values)
{
    QStringList changed;   // keys whose effective value is the registered one
    {
        QMutexLocker lock(&d->mutex);
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            d->registered.insert(it.key(), it.value());
            if (!d->settings.contains(it.key()))
                changed << it.key();
        }
    }
    // Emitted after the lock is gone, since a directly connected slot may read the setting at once
    // and would otherwise deadlock.
    for (const QString& key : changed)
        Q_EMIT valueChanged(key);
}

bool UserDefaults::registerDefaultsFromPropertyList(const QString& path)
{
    QString why;
    const QVariant root = PropertyList::readFile(path, &why);
    // A failed read and a root of another type both end here; an empty reason means that only the
    // root's type was wrong.
    if (root.metaType().id() != QMetaType::QVariantMap) {
        qCWarning(lcDefaults, "cannot register defaults from %s: %s", qPrintable(path),
                 qPrintable(why.isEmpty() ? QStringLiteral("the root is not a dictionary") : why));
        return false;
    }
    registerDefaults(root.toMap());
    return true;
}

QVariantMap UserDefaults::registeredDefaults() const
{
    QMutexLocker lock(&d->mutex);
    return d->registered;
}

QVariant UserDefaults::objectForKey(const QString& key) const
{
    return d->value(key);
}

QString UserDefaults::stringForKey(const QString& key) const
{
    const QVariant v = d->value(key);
    if (isString(v))
        return v.toString();
    // variantIsNumber leaves booleans out, so they need their own branch below.
    if (variantIsNumber(v))
        return v.toString();
    if (v.metaType().id() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");   // a boolean is a number here
    return QString();
}

qint64 UserDefaults::integerForKey(const QString& key) const
{
    const QVariant v = d->value(key);
    if (v.metaType().id() == QMetaType::Bool)
        return v.toBool() ? 1 : 0;
    // Floating values are cut off here because QVariant::toLongLong would round them: 2.7 must
    // read 2, not 3.
    if (v.metaType().id() == QMetaType::Double || v.metaType().id() == QMetaType::Float)
        return integerFromDouble(v.toDouble());
    if (variantIsNumber(v))
        return v.toLongLong();
    if (isString(v)) {
        const QString text = v.toString().trimmed();
        bool ok = false;
        // Whole numbers are parsed as integers first, because a double cannot hold every one above
        // 2^53. Only text that fails goes through double: "2.9" reads 2, "12px" reads 12, and a
        // number too large for qint64 clamps.
        const qint64 i = text.toLongLong(&ok);
        if (ok)
            return i;
        const double dbl = numberFromString(text, &ok);
        return ok ? integerFromDouble(dbl) : 0;
    }
    return 0;
}

double UserDefaults::doubleForKey(const QString& key) const
{
    const QVariant v = d->value(key);
    if (v.metaType().id() == QMetaType::Bool)
        return v.toBool() ? 1.0 : 0.0;
    if (variantIsNumber(v))
        return v.toDouble();
    if (isString(v)) {
        bool ok = false;
        const double dbl = numberFromString(v.toString(), &ok);
        return ok ? dbl : 0.0;
    }
    return 0.0;
}

bool UserDefaults::boolForKey(const QString& key) const
{
    const QVariant v = d->value(key);
    if (v.metaType().id() == QMetaType::Bool)
        return v.toBool();
    // Compared as a double, so 0.5 is true although integerForKey reads it as 0.
    if (variantIsNumber(v))
        return v.toDouble() != 0.0;
    if (isString(v)) {
        const QString text = v.toString().trimmed();
        if (text.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0
            || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        bool ok = false;
        const double dbl = numberFromString(text, &ok);
        // "1" becomes true here by way of its number, while words such as "no" do not parse and
        // read false.
        return ok && dbl != 0.0;
    }
    return false;
}

QByteArray UserDefaults::dataForKey(const QString& key) const
{
    const QVariant v = d->value(key);
    // No conversion: a string stored under the key gives an empty array, just as an absent key
    // does.
    return v.metaType().id() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

QVariantList UserDefaults::arrayForKey(const QString& key) const
{
    const QVariant v = d->value(key);
    const int id = v.metaType().id();
    // A plain comma-separated entry in the INI file is read by QSettings as a QStringList, so both
    // list types are accepted.
    return id == QMetaType::QVariantList || id == QMetaType::QStringList ? v.toList() : QVariantList();
}

QVariantMap UserDefaults::dictionaryForKey(const QString& key) const
{
    const QVariant v = d->value(key);
    const int id = v.metaType().id();
    return id == QMetaType::QVariantMap || id == QMetaType::QVariantHash ? v.toMap() : QVariantMap();
}

bool UserDefaults::hasUserValueForKey(const QString& key) const
{
    QMutexLocker lock(&d->mutex);
    return d->settings.contains(key);
}

// The single path for writing and removing. An empty key is ignored without a signal. Otherwise
// valueChanged is emitted even when the new value equals the old one or there was nothing to
// remove.
void UserDefaults::setObject(const QVariant& value, const QString& key)
{
    if (key.isEmpty())
        return;
    {
        QMutexLocker lock(&d->mutex);
        if (value.isValid())
            d->settings.setValue(key, Private::wrap(value));
        else
            d->settings.remove(key);
    }
    Q_EMIT valueChanged(key);
}

void UserDefaults::setInteger(qint64 value, const QString& key) { setObject(QVariant::fromValue(value), key); }
void UserDefaults::setDouble(double value, const QString& key) { setObject(QVariant(value), key); }
void UserDefaults::setBool(bool value, const QString& key) { setObject(QVariant(value), key); }
// A null QString still makes a valid QVariant, so it is stored as an empty string and does not
// remove the key.
void UserDefaults::setString(const QString& value, const QString& key) { setObject(QVariant(value), key); }
void UserDefaults::setData(const QByteArray& value, const QString& key) { setObject(QVariant(value), key); }
void UserDefaults::removeObjectForKey(const QString& key) { setObject(QVariant(), key); }

bool UserDefaults::synchronize()
{
    QMutexLocker lock(&d->mutex);
    // Works both ways: QSettings also takes in changes that other processes made to the file.
    d->settings.sync();
    return d->settings.status() == QSettings::NoError;
}

} // namespace platform
