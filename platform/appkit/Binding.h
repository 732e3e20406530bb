#pragma once
// Bindings: a view's property kept equal to a model value, through an
// optional named value transformer. The model is a UserDefaults key or a
// property (with a NOTIFY signal) of a QObject. Model changes update the view;
// a view property with a NOTIFY signal (a check box's "checked", a slider's
// "value") writes user changes back to the model (reverse-transformed).
//
// In a .ui resource a widget declares its bindings in dynamic string
// properties, one per bound view property:
//   "binding.<viewProperty>" = "<controller>:<keyPath>[|<transformerName>]"
// where <controller> is "defaults" (keyPath is a settings key, optionally
// written "values.<key>") or "owner" (keyPath is a property of the nib's
// owner object; a dotted path walks through QObject-valued properties).
// NibLoader reads them and calls Binding::bindFromDeclaration.
//
// A transformer name is resolved when the binding is made; an unknown name is
// reported with a warning and the binding passes values unchanged. A view
// edit is written back only when there is no transformer or the transformer
// is reversible.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <memory>

namespace platform {

class UserDefaults;
class ValueTransformer;

class Binding : public QObject {
    Q_OBJECT
public:
    // Binds view.viewProperty to defaults[key]. The binding is owned by view.
    static Binding* bind(QObject* view, const QString& viewProperty, UserDefaults* defaults,
                         const QString& key, const QString& transformerName = {});
    // Binds view.viewProperty to model.modelProperty. Owned by view; ends when
    // model is destroyed.
    static Binding* bind(QObject* view, const QString& viewProperty, QObject* model,
                         const QString& modelProperty, const QString& transformerName = {});
    // Parses a "binding.<prop>" declaration as described above; owner is the
    // object named "owner". Null (and a warning) for a malformed declaration.
    static Binding* bindFromDeclaration(QObject* view, const QString& viewProperty,
                                        const QString& declaration, QObject* owner);

    // The binding of view's property, or null.
    static Binding* bindingForProperty(QObject* view, const QString& viewProperty);
    static void unbind(QObject* view, const QString& viewProperty);

    QObject* view() const { return view_; }
    QString viewProperty() const { return viewProperty_; }
    QString transformerName() const { return transformerName_; }
    QString keyPath() const { return keyPath_; }

    // The model's value as the view sees it (transformed).
    QVariant viewValue() const;
    // Sets the view value through the binding: reverse-transforms it and
    // writes it to the model, which then updates the view. This is what the
    // binding writer uses.
    void setViewValue(const QVariant& value);

private Q_SLOTS:
    void viewPropertyChanged();
    void modelPropertyChanged();

private:
    Binding(QObject* view, const QString& viewProperty, const QString& transformerName);
    QPointer<QObject> view_;
    QString viewProperty_;
    QString transformerName_;
    QString keyPath_;
    QPointer<UserDefaults> defaults_;
    QPointer<QObject> model_;
    QByteArray modelProperty_;
    std::shared_ptr<ValueTransformer> transformer_;
    bool updating_ = false;
    QVariant modelValue() const;
    void start(QObject* source);
    void connectView();
    void pushModelToView();
    void writeModel(const QVariant& modelValue);
    friend class BindingPrivate;
};

} // namespace platform
