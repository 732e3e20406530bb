#include "appkit/ValueTransformer.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace platform {

namespace {

// The standard transformers that interface resources name without any code
// registering them.
class NegateBooleanTransformer : public ValueTransformer {
public:
    QVariant transformedValue(const QVariant& value) const override { return !value.toBool(); }
    bool allowsReverseTransformation() const override { return true; }
    QVariant reverseTransformedValue(const QVariant& value) const override { return !value.toBool(); }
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
    static Registry r;
    return r;
}

} // namespace

void ValueTransformer::setValueTransformer(std::shared_ptr<ValueTransformer> transformer, const QString& name)
{
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    if (transformer)
        r.transformers.insert(name, std::move(transformer));
    else
        r.transformers.remove(name);
}

std::shared_ptr<ValueTransformer> ValueTransformer::valueTransformerForName(const QString& name)
{
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    return r.transformers.value(name);
}

} // namespace platform
