#pragma once
// The reader of interface resources, NibLoader's own (private to the
// platform library and its tests): reads a Qt Designer .ui file into a
// widget tree with the same result as Qt's UI loader for the part of the
// format that the interface resources use (see NibLoader.h), and refuses
// the rest, malformed XML, an unknown class, property or enumeration key
// and a value that does not fit its property, with the line, column and
// element of the fault. A failed read leaves nothing behind.
//
//   NibReader reader;
//   QWidget* root = reader.read(data, folder, parent);   // null: see errorString()
#include "appkit/NibLoader.h"

#include <QByteArray>
#include <QHash>
#include <QString>

class QWidget;

namespace platform {

class NibReader {
public:
    using Factories = QHash<QString, NibLoader::WidgetFactory>;

    // The classes registered with NibLoader::registerWidgetClass.
    static const Factories& registeredClasses();

    explicit NibReader(const Factories& factories = registeredClasses());

    // Makes the widget tree that data describes under parent (the top level
    // stays a window when its class is one). directory is the folder of the
    // resource. Null on failure.
    QWidget* read(const QByteArray& data, const QString& directory, QWidget* parent = nullptr);
    // Why the last read failed: "line L, column C, <element>: reason".
    QString errorString() const { return error_; }

private:
    const Factories& factories_;
    QString error_;
};

} // namespace platform
