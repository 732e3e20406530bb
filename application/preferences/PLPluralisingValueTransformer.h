#pragma once
// Turns a count into the number and its word, "1 Download", "3 Photos", for
// the bindings of the interface resources. One way only.
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <mutex>

#include "appkit/ValueTransformer.h"

class PLPluralisingValueTransformer : public platform::ValueTransformer {
public:
    PLPluralisingValueTransformer(const QString& singularText, const QString& pluralText);

    // A value with an integer reading (numbers, numeric or other strings;
    // "abc" reads 0) gives "1 <singular>" for 1 and the localized "%d %@"
    // with the count and the plural text for every other count. Any other
    // value, or none, comes back unchanged.
    QVariant transformedValue(const QVariant& value) const override;
    bool allowsReverseTransformation() const override { return false; }
    static QMetaType transformedValueClass() { return QMetaType::fromType<QString>(); }

    QString singularText() const;
    void setSingularText(const QString& text);
    QString pluralText() const;
    void setPluralText(const QString& text);

    // Registers "PLDownloadPluraliser" (Download / Downloads) and
    // "PLPhotoPluraliser" (Photo / Photos) with the localized words. Call it
    // before the interface resources that use them load; calling it again
    // replaces them with fresh instances.
    static void registerNamedTransformers();

private:
    mutable std::mutex mutex_;
    QString singularText_;
    QString pluralText_;
};
