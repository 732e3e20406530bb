/*
 * Keeps a process-wide table from names to shared transformer objects, filled with three built-in
 * entries when it is first used. Setting and looking up both go through registry() and hold its
 * mutex only while they touch the table, so a transformer's own methods run outside that lock.
 */
#include "appkit/ValueTransformer.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace platform {

namespace {

// A boolean read the way settings are read: text counts as true only when it
// says so ("YES", "true" or a non-zero number).
bool boolValue(const QVariant& value)
{
    if (value.metaType().id() == QMetaType::QString || value.metaType().id() == QMetaType::QByteArray) {
        const QString text = value.toString().trimmed();
        bool numeric = false;
        // The number must fill the whole text: "0.0" gives false and "-1" true, while "1 apple" is
        // not numeric, goes on to the word test and gives false.
        const double number = text.toDouble(&numeric);
        if (numeric)
            return number != 0;
        return text.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0
            || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    }
    return value.toBool();
}

// The standard transformers that interface resources name without any code
// registering them.
class NegateBooleanTransformer : public ValueTransformer {
public:
    QVariant transformedValue(const QVariant& value) const override { return !boolValue(value); }
    bool allowsReverseTransformation() const override { return true; }
    QVariant reverseTransformedValue(const QVariant& value) const override { return !boolValue(value); }
};

class IsNilTransformer : public ValueTransformer {
public:
    explicit IsNilTransformer(bool negate) : negate_(negate) {}
    QVariant transformedValue(const QVariant& value) const override
    {
        const bool isNil = !value.isValid() || value.isNull();
        return negate_ ? !isNil : isNil;
    }
private:
    bool negate_;
};

struct Registry {
    QMutex mutex;
    QHash<QString, std::shared_ptr<ValueTransformer>> transformers;
    Registry()
    {
        transformers.insert(QStringLiteral("NSNegateBoolean"), std::make_shared<NegateBooleanTransformer>());
        transformers.insert(QStringLiteral("NSIsNil"), std::make_shared<IsNilTransformer>(false));
        transformers.insert(QStringLiteral("NSIsNotNil"), std::make_shared<IsNilTransformer>(true));
    }
};

Registry& registry()
{
    // Built on the first call, which C++ guards against racing threads, so even a registration
    // made during static initialisation finds the built-ins in place.
    static Registry r;
    return r;
}

} // namespace

void ValueTransformer::setValueTransformer(std::shared_ptr<ValueTransformer> transformer, const QString& name)
{
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    // A null transformer takes the name out of the table, built-in names included.
    if (transformer)
        r.transformers.insert(name, std::move(transformer));
    else
        r.transformers.remove(name);
}

std::shared_ptr<ValueTransformer> ValueTransformer::valueTransformerForName(const QString& name)
{
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    // An unknown name gives an empty pointer. The returned share keeps the transformer alive even
    // if its name is replaced later.
    return r.transformers.value(name);
}

} // namespace platform
