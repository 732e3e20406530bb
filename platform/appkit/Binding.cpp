/*
 * Keeps one property of a view in step with a settings key or an object's property. The bind
 * functions check their input, make a Binding as a child of the view and call start, which clears
 * out earlier bindings of that property, connects the view's change signal and pushes the first
 * value. From then on model changes run through pushModelToView, and view edits through
 * setViewValue and writeModel, which ends by pushing the model's value back. Both directions share
 * the updating_ flag, so a change made by the binding itself does not come back as a new one.
 */
#include "appkit/Binding.h"

#include "appkit/ValueTransformer.h"
#include "foundation/UserDefaults.h"

#include <QDebug>
#include <QMetaProperty>
#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcBinding, "pelorin.platform.binding")
} // namespace

namespace platform {

namespace {

QMetaProperty metaPropertyOf(const QObject* object, const QString& name)
{
    const QMetaObject* mo = object->metaObject();
    const int index = mo->indexOfProperty(name.toUtf8().constData());
    return index >= 0 ? mo->property(index) : QMetaProperty();
}

// Brings value to the type of the view's property, so that a setting read as
// text ("true", "3") still lands in a bool or int property.
QVariant convertedForProperty(const QVariant& value, const QMetaProperty& property)
{
    if (!property.isValid() || !value.isValid())
        return value;
    const QMetaType target = property.metaType();
    if (target.id() == QMetaType::QVariant || value.metaType() == target)
        return value;
    // Converts a copy, because a failed convert changes the variant it works on. Text "3" for an
    // int property becomes 3; text "abc" fails, and the untouched original is handed on to
    // setProperty.
    QVariant converted = value;
    if (converted.canConvert(target) && converted.convert(target))
        return converted;
    return value;
}

// A misspelt view property would silently become a dynamic property that
// nothing shows.
void warnWithoutViewProperty(const QObject* view, const QString& viewProperty)
{
    if (!metaPropertyOf(view, viewProperty).isValid()
        && !view->dynamicPropertyNames().contains(viewProperty.toUtf8()))
        qCWarning(lcBinding).noquote() << view->metaObject()->className() << view->objectName()
                             << "has no property" << viewProperty << "; it is kept as a dynamic property";
}

} // namespace

// With the view as parent, the binding is deleted along with it and bindingForProperty finds it
// among the view's children. After a failed lookup transformerName_ keeps the name, while
// transformer_ stays null.
Binding::Binding(QObject* view, const QString& viewProperty, const QString& transformerName)
    : QObject(view), view_(view), viewProperty_(viewProperty), transformerName_(transformerName)
{
    if (!transformerName.isEmpty()) {
        transformer_ = ValueTransformer::valueTransformerForName(transformerName);
        if (!transformer_)
            qCWarning(lcBinding).noquote() << "no value transformer is registered under the name" << transformerName
                                 << "(binding" << viewProperty << "of" << view->objectName()
                                 << "); values pass unchanged";
    }
}

Binding* Binding::bind(QObject* view, const QString& viewProperty, UserDefaults* defaults, const QString& key,
                       const QString& transformerName)
{
    if (!view || !defaults || key.isEmpty()) {
        qCWarning(lcBinding) << "cannot bind" << viewProperty << "without a view, defaults and key";
        return nullptr;
    }
    auto* binding = new Binding(view, viewProperty, transformerName);
    binding->keyPath_ = key;
    binding->defaults_ = defaults;
    // The signal carries the name of the key that changed, and other keys are passed over. Giving
    // the binding as context object ends the connection when the binding is deleted, so the
    // captured pointer is not used after that.
    connect(defaults, &UserDefaults::valueChanged, binding, [binding](const QString& changed) {
        if (changed == binding->keyPath_)
            binding->pushModelToView();
    });
    binding->start(defaults);
    return binding;
}

Binding* Binding::bind(QObject* view, const QString& viewProperty, QObject* model, const QString& modelProperty,
                       const QString& transformerName)
{
    if (!view || !model || modelProperty.isEmpty()) {
        qCWarning(lcBinding) << "cannot bind" << viewProperty << "without a view, model and property";
        return nullptr;
    }
    const QMetaProperty property = metaPropertyOf(model, modelProperty);
    if (!property.isValid()) {
        qCWarning(lcBinding).noquote() << model->metaObject()->className() << "has no property" << modelProperty;
        return nullptr;
    }
    auto* binding = new Binding(view, viewProperty, transformerName);
    binding->keyPath_ = modelProperty;
    binding->model_ = model;
    binding->modelProperty_ = modelProperty.toUtf8();
    if (property.hasNotifySignal()) {
        // The notify signal is known only by its index at run time, so the slot is looked up by
        // its signature text; renaming modelPropertyChanged means changing this string as well.
        const int slot = binding->metaObject()->indexOfSlot("modelPropertyChanged()");
        QMetaObject::connect(model, property.notifySignalIndex(), binding, slot);
    } else {
        qCWarning(lcBinding).noquote() << model->metaObject()->className() << "property" << modelProperty
                             << "has no change signal; the view shows its first value only";
    }
    binding->start(model);
    return binding;
}

// Splits at the first bar, then at the first colon of what stands before it.
// "owner:document.title|Upper" gives the transformer "Upper", the controller "owner" and the key
// path "document.title"; the walk then fetches the object in "document" and binds its "title".
// Text without a colon leaves the key path empty and is rejected, as is a bar with no name after
// it.
Binding* Binding::bindFromDeclaration(QObject* view, const QString& viewProperty, const QString& declaration,
                                      QObject* owner)
{
    QString text = declaration.trimmed();
    QString transformerName;
    const int bar = text.indexOf(QLatin1Char('|'));
    if (bar >= 0) {
        transformerName = text.mid(bar + 1).trimmed();
        text = text.left(bar).trimmed();
    }
    const int colon = text.indexOf(QLatin1Char(':'));
    const QString controller = colon >= 0 ? text.left(colon).trimmed() : QString();
    QString keyPath = colon >= 0 ? text.mid(colon + 1).trimmed() : QString();
    if (keyPath.isEmpty() || (bar >= 0 && transformerName.isEmpty())) {
        qCWarning(lcBinding).noquote() << "malformed declaration" << declaration << "for" << viewProperty;
        return nullptr;
    }
    if (controller == QLatin1String("defaults")) {
        // Drops the 7 characters of the prefix: "values.Volume" becomes the key "Volume". A bare
        // "values." leaves an empty key, which bind refuses.
        if (keyPath.startsWith(QLatin1String("values.")))
            keyPath = keyPath.mid(7);
        return bind(view, viewProperty, UserDefaults::standardUserDefaults(), keyPath, transformerName);
    }
    if (controller == QLatin1String("owner")) {
        if (!owner) {
            qCWarning(lcBinding).noquote() << "declaration" << declaration << "names the owner, but there is none";
            return nullptr;
        }
        // Walks a dotted key path through object-valued properties.
        QObject* model = owner;
        const QStringList parts = keyPath.split(QLatin1Char('.'));
        // Stops one short of the last part, which bind takes as the property name. The path is
        // walked once: the binding stays with the object found here, even if a property on the way
        // later holds another.
        for (int i = 0; i + 1 < parts.size(); ++i) {
            model = model->property(parts[i].toUtf8().constData()).value<QObject*>();
            if (!model) {
                qCWarning(lcBinding).noquote() << "key path" << keyPath << "does not lead to an object at" << parts[i];
                return nullptr;
            }
        }
        return bind(view, viewProperty, model, parts.last(), transformerName);
    }
    qCWarning(lcBinding).noquote() << "unknown controller" << controller << "in declaration" << declaration;
    return nullptr;
}

Binding* Binding::bindingForProperty(QObject* view, const QString& viewProperty)
{
    if (!view)
        return nullptr;
    const auto bindings = view->findChildren<Binding*>(QString(), Qt::FindDirectChildrenOnly);
    for (Binding* binding : bindings) {
        if (binding->viewProperty_ == viewProperty)
            return binding;
    }
    return nullptr;
}

void Binding::unbind(QObject* view, const QString& viewProperty)
{
    while (Binding* binding = bindingForProperty(view, viewProperty))
        delete binding;
}

QVariant Binding::modelValue() const
{
    if (defaults_) {
        // Without a transformer, the view's property type decides how the
        // setting is read, with the settings' own reading rules.
        if (!transformer_ && view_) {
            const QMetaProperty property = metaPropertyOf(view_, viewProperty_);
            if (property.isValid()) {
                // Types that differ from the reader's result, such as float or unsigned int, are
                // brought to the exact type later by convertedForProperty.
                switch (property.metaType().id()) {
                case QMetaType::Bool:
                    return defaults_->boolForKey(keyPath_);
                case QMetaType::Int:
                    return int(defaults_->integerForKey(keyPath_));
                case QMetaType::UInt:
                case QMetaType::Long:
                case QMetaType::LongLong:
                case QMetaType::ULongLong:
                    return QVariant(defaults_->integerForKey(keyPath_));
                case QMetaType::Double:
                case QMetaType::Float:
                    return defaults_->doubleForKey(keyPath_);
                case QMetaType::QString:
                    return defaults_->stringForKey(keyPath_);
                default:
                    break;
                }
            }
        }
        return defaults_->objectForKey(keyPath_);
    }
    if (model_)
        return model_->property(modelProperty_.constData());
    return {};
}

QVariant Binding::viewValue() const
{
    const QVariant value = modelValue();
    return transformer_ ? transformer_->transformedValue(value) : value;
}

void Binding::setViewValue(const QVariant& value)
{
    if (transformer_) {
        if (!transformer_->allowsReverseTransformation()) {
            qCWarning(lcBinding).noquote() << "value transformer" << transformerName_
                                 << "is not reversible; the view's value is not written back";
            // The view already shows the user's edit; pushing puts the model's value back in its
            // place, so the two do not drift apart.
            pushModelToView();
            return;
        }
        writeModel(transformer_->reverseTransformedValue(value));
    } else {
        writeModel(value);
    }
}

void Binding::start(QObject* source)
{
    // The binding ends with its model; it replaces any earlier binding of
    // the same view property.
    connect(source, &QObject::destroyed, this, &QObject::deleteLater);
    const auto bindings = view_->findChildren<Binding*>(QString(), Qt::FindDirectChildrenOnly);
    // Earlier bindings must go before the first push: one still connected to the view would take
    // the pushed value for a user's edit and write it into its own model.
    for (Binding* other : bindings)
        if (other != this && other->viewProperty_ == viewProperty_)
            delete other;
    warnWithoutViewProperty(view_, viewProperty_);
    connectView();
    pushModelToView();
}

// Without a notify signal nothing is connected, and the binding runs one way, from model to view.
void Binding::connectView()
{
    const QMetaProperty property = metaPropertyOf(view_, viewProperty_);
    if (property.isValid() && property.hasNotifySignal()) {
        const int slot = metaObject()->indexOfSlot("viewPropertyChanged()");
        QMetaObject::connect(view_, property.notifySignalIndex(), this, slot);
    }
}

void Binding::pushModelToView()
{
    if (!view_ || updating_)
        return;
    // A notify signal of the view fires inside setProperty; with the flag set, viewPropertyChanged
    // ignores it rather than writing the value back.
    updating_ = true;
    const QByteArray name = viewProperty_.toUtf8();
    view_->setProperty(name.constData(), convertedForProperty(viewValue(), metaPropertyOf(view_, viewProperty_)));
    updating_ = false;
}

// Writes with the flag set, so the model's own change signal does not push halfway through; the
// push after the flag is cleared does that once. If a view sends 150 to a model that caps the
// value at 100, the model keeps 100 and the final push sets the view to 100.
void Binding::writeModel(const QVariant& modelValue)
{
    if (updating_)
        return;
    updating_ = true;
    if (defaults_)
        defaults_->setObject(modelValue, keyPath_);
    else if (model_)
        model_->setProperty(modelProperty_.constData(),
                            convertedForProperty(modelValue, metaPropertyOf(model_, QString::fromUtf8(modelProperty_))));
    updating_ = false;
    // The model may have adjusted the value (or refused it): show what it holds.
    pushModelToView();
}

void Binding::viewPropertyChanged()
{
    if (updating_ || !view_)
        return;
    setViewValue(view_->property(viewProperty_.toUtf8().constData()));
}

void Binding::modelPropertyChanged()
{
    pushModelToView();
}

} // namespace platform
