#pragma once
// The entry of the interface-resource module (lib/libPelorinNib.so, beside
// the platform library): Qt's UI loader, in a module of its own so that no
// start of a program loads it (with the OpenGL libraries it brings) before
// its first interface resource. NibLoader loads it then.
//
// PLNibLoadUi reads the Qt Designer file from device into a widget tree
// under parent, making the classes of factories with their factory and
// every other class with Qt's own; a class that neither knows is made as
// its Qt base class and named in unknownClasses. Answers the top-level
// widget, or null with the reason in error.
#include "appkit/NibLoader.h"

#include <QHash>
#include <QString>
#include <QStringList>

class QIODevice;
class QWidget;

#define PL_NIB_EXPORT __attribute__((visibility("default")))

extern "C" PL_NIB_EXPORT QWidget* PLNibLoadUi(QIODevice* device, QWidget* parent, const QString& workingDirectory,
                                              const QHash<QString, platform::NibLoader::WidgetFactory>& factories,
                                              QStringList* unknownClasses, QString* error);
