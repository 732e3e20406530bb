#pragma once
// Interface resources ("nibs"): Qt Designer .ui files in the bundle's
// resources, loaded by name at run time.
//
// The loader reads the files itself (NibLoader+Reader.cpp), with the result
// Qt's UI loader gives, for what the resources use: Qt's common widgets and
// the registered classes; box, grid and form layouts with their margins,
// spacing, stretch, item cells and alignment, and spacers; actions, action
// lists with separators and menus; a main window's menu bar, tool bars and
// central widget, a scroll area's widget; a combo box's items; properties
// that are strings (translated in the file's <class> context, with the
// comment as disambiguation, unless notr), numbers, booleans, enumerations
// and sets, byte strings, sizes, rectangles, size policies, fonts and theme
// icons, dynamic ones (stdset="0") included; buddies. Anything else (another
// element or attribute, malformed XML, an unknown class, property or
// enumeration key, a value that does not fit its property, an action or a
// buddy that names nothing, connections) makes the load fail, with the file,
// line and element in errors().
//
//   NibLoader nib(owner);
//   QWidget* window = nib.load(QStringLiteral("PLPreferences"));
//   auto* box = nib.outlet<QCheckBox>(QStringLiteral("showWelcomeCheckBox"));
//
// What a .ui file declares through dynamic properties (stdset="0"):
//   "action"  on a QAction, button, line edit (return), combo box (activated)
//             or slider (value changed): the name of the slot to call, with
//             or without the trailing colon of a selector ("search:" and
//             "search" both name search()). A slot with one QObject-pointer
//             parameter receives the sender.
//   "target"  whom the action goes to: "owner" (the object that loads the
//             nib), "delegate" (the application delegate), the objectName of
//             an object of the nib, or, when absent or "firstResponder", the
//             responder chain at the time of the action: the focus widget and
//             its ancestors up to the active window, that window's controller,
//             then the application delegate.
//   "tag"     a menu item's (or control's) integer tag; see tag().
//   "binding.<viewProperty>"  a binding, see Binding.h.
// Widget classes of our own are named as custom widgets and made by the
// factories registered with registerWidgetClass.
//
// Wiring is checked at load: an action whose slot is missing on an explicit
// target makes the load fail (null, with errors() and a critical log
// message). A nil-targeted action that no known responder (the owner, the
// application delegate, a registered window controller or responder class,
// the text editing widgets) answers is
// reported with a warning, or makes the load fail in strict mode.
//
// Menus of the nib validate their items when they are about to show: each
// item's target is found as when it is sent; an item without a target is
// disabled, and a target with an invokable bool validateMenuItem(QAction*)
// decides, otherwise the item is enabled.
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class QAction;
class QMenu;

namespace platform {

class NibLoader {
public:
    using WidgetFactory = std::function<QWidget*(QWidget* parent)>;

    // Makes className available to .ui files as a custom widget.
    static void registerWidgetClass(const QString& className, WidgetFactory factory);
    template <class T>
    static void registerWidgetClass(const QString& className)
    {
        registerWidgetClass(className, [](QWidget* parent) -> QWidget* { return new T(parent); });
    }
    static bool isWidgetClassRegistered(const QString& className);

    // The application delegate: last in every responder chain.
    static void setApplicationDelegate(QObject* delegate);
    static QObject* applicationDelegate();
    // The controller of a window (a top-level widget): in the chain of actions
    // sent while that window is active. A window may also name its controller
    // in the QObject* property "windowController".
    static void setWindowController(QWidget* window, QObject* controller);
    static QObject* windowController(QWidget* window);

    // Declares a class whose objects take part in responder chains (a window
    // controller made after the nibs that send it actions), so that loads
    // check nil-targeted actions against it too. The text editing widgets
    // (line and text edits) are known from the start.
    static void registerResponderClass(const QMetaObject* metaObject);

    // Strict mode (tests): nil-targeted actions that no known responder
    // answers make a load fail instead of only being reported.
    static void setStrict(bool strict);
    static bool isStrict();

    explicit NibLoader(QObject* owner = nullptr);
    ~NibLoader();

    // Loads resource "<name>.ui" of the main bundle. The top-level widget gets
    // parentWidget (it stays a window when it is one in the file). When the
    // top level is a window and the owner is not the application delegate,
    // the owner becomes that window's controller. Null on failure.
    QWidget* load(const QString& name, QWidget* parentWidget = nullptr);
    QWidget* loadFile(const QString& path, QWidget* parentWidget = nullptr);

    QObject* owner() const { return owner_; }
    QWidget* root() const { return root_; }
    // Problems of the last load; empty after a clean load.
    QStringList errors() const { return errors_; }
    QString errorString() const { return errors_.join(QLatin1Char('\n')); }

    // The object of the loaded nib with this objectName (the top level
    // included), or null.
    QObject* outletObject(const QString& name) const;
    template <class T>
    T* outlet(const QString& name) const
    {
        return qobject_cast<T*>(outletObject(name));
    }

    // The tag of a menu item or control (property "tag"), 0 when none.
    static int tag(const QObject* object);
    // The action name of an object, without a trailing colon.
    static QString actionName(const QObject* object);

    // The object that would receive sender's action now, or null.
    static QObject* targetForAction(QObject* sender);
    // Sends sender's action to its target. False when nothing answers it.
    static bool sendAction(QObject* sender);
    // Validates every item of menu as described above (done automatically for
    // the menus of a nib when they are about to show).
    static void validateMenu(QMenu* menu);
    static void validateMenuItem(QAction* item);
    // Makes menu validate its items whenever it is about to show.
    static void installMenuValidation(QMenu* menu);

private:
    QPointer<QObject> owner_;
    QPointer<QWidget> root_;
    QStringList errors_;
    void wire(QWidget* root);
};

} // namespace platform
