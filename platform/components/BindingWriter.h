#pragma once
// The binding writer: sets a view's value the way a user edit would, through
// the view's binding, so that the bound model (a settings key or an object's
// property) takes the value and the view, and everyone else who observes the
// model, follow from it.
//
//   BindingWriter::setValue(1.15, QStringLiteral("zoomValue"), gridView);
//
// The value goes through the binding's value transformer in reverse; a
// binding whose transformer is not reversible leaves the model as it is (the
// view keeps showing the model's value). A view property without a binding
// is set directly.
#include <QString>
#include <QVariant>

class QObject;

namespace platform {

class BindingWriter {
public:
    // Answers false when nothing could be written: no object, or neither a
    // binding nor a property of that name.
    static bool setValue(const QVariant& value, const QString& forBinding, QObject* atObject);
};

} // namespace platform
