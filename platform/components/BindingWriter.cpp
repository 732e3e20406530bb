/*
 * Writes a value to a named property of an object, through its Binding when there is one and
 * otherwise directly through Qt's property system.
 */
#include "components/BindingWriter.h"

#include "appkit/Binding.h"

#include <QDebug>
#include <QMetaProperty>
#include <QObject>
#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcBinding, "pelorin.platform.binding")
} // namespace

namespace platform {

bool BindingWriter::setValue(const QVariant& value, const QString& forBinding, QObject* atObject)
{
    if (!atObject || forBinding.isEmpty())
        return false;
    if (Binding* binding = Binding::bindingForProperty(atObject, forBinding)) {
        // The answer is true once the binding has been handed the value, whatever it makes of it.
        binding->setViewValue(value);
        return true;
    }
    const QByteArray name = forBinding.toUtf8();
    const int index = atObject->metaObject()->indexOfProperty(name.constData());
    if (index < 0) {
        qCWarning(lcBinding).noquote() << atObject->metaObject()->className() << "has neither a binding nor a property"
                             << forBinding;
        return false;
    }
    // write() answers false for a read-only property.
    return atObject->metaObject()->property(index).write(atObject, value);
}

} // namespace platform
