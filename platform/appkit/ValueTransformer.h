#pragma once
// Named value transformers for bindings: a registry of objects that turn a
// model value into the value a view shows (and back, where reversible).
#include <QString>
#include <QVariant>
#include <memory>

namespace platform {

class ValueTransformer {
public:
    virtual ~ValueTransformer() = default;
    virtual QVariant transformedValue(const QVariant& value) const = 0;
    virtual bool allowsReverseTransformation() const { return false; }
    virtual QVariant reverseTransformedValue(const QVariant& value) const { return value; }

    // Registers transformer under name (replacing an earlier one); the
    // registry is process-wide and safe from any thread.
    static void setValueTransformer(std::shared_ptr<ValueTransformer> transformer, const QString& name);
    static std::shared_ptr<ValueTransformer> valueTransformerForName(const QString& name);
};

} // namespace platform
