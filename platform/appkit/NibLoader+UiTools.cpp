#include "appkit/NibLoader+UiTools.h"

#include <QCoreApplication>
#include <QDir>
#include <QSet>
#include <QUiLoader>

namespace {

// The interface resources use Qt's own widgets and the registered classes
// only, so the loader is made without designer plugins: they would load
// libraries such as Qt Quick into the program. (The loader looks for them
// under the library paths as it is made.)
struct WithoutDesignerPlugins {
    WithoutDesignerPlugins() : libraryPaths(QCoreApplication::libraryPaths())
    {
        QCoreApplication::setLibraryPaths({});
    }
    QStringList libraryPaths;
};

class Loader : private WithoutDesignerPlugins, public QUiLoader {
public:
    explicit Loader(const QHash<QString, platform::NibLoader::WidgetFactory>& factories) : factories_(factories)
    {
        QCoreApplication::setLibraryPaths(libraryPaths);
        const QStringList known = availableWidgets();
        qtClasses_ = QSet<QString>(known.begin(), known.end());
    }
    // Classes named in the file that no one makes (a missing registration
    // would otherwise give a plain widget of the base class).
    QStringList unknownClasses;

    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override
    {
        const auto factory = factories_.value(className);
        if (factory) {
            QWidget* widget = factory(parent);
            if (widget)
                widget->setObjectName(name);
            return widget;
        }
        if (!qtClasses_.contains(className) && !unknownClasses.contains(className))
            unknownClasses << className;
        return QUiLoader::createWidget(className, parent, name);
    }

private:
    const QHash<QString, platform::NibLoader::WidgetFactory>& factories_;
    QSet<QString> qtClasses_;
};

} // namespace

QWidget* PLNibLoadUi(QIODevice* device, QWidget* parent, const QString& workingDirectory,
                     const QHash<QString, platform::NibLoader::WidgetFactory>& factories, QStringList* unknownClasses,
                     QString* error)
{
    Loader loader(factories);
    loader.setWorkingDirectory(QDir(workingDirectory));
    QWidget* root = loader.load(device, parent);
    if (unknownClasses)
        *unknownClasses = loader.unknownClasses;
    if (!root && error)
        *error = loader.errorString();
    return root;
}
