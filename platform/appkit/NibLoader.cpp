/*
 * Loads interface resources into widget trees and sends the actions named in them to the objects
 * that carry them out. A load finds the file, has NibReader build the tree, then wires bindings,
 * menu validation and action signals; one wiring error is enough to delete the tree. Later a
 * control's signal goes through sendAction, which finds the target afresh: the one the file named,
 * or else the nearest responder, from the focus widget outwards, that has the slot. Factories,
 * delegate, window controllers and named targets sit in one process-wide registry, so a widget
 * class must be registered before the load that uses it.
 */
#include "appkit/NibLoader.h"
#include "appkit/NibLoader+Reader.h"

#include "appkit/Binding.h"
#include "foundation/Bundle.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMetaMethod>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextEdit>
#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcNib, "pelorin.platform.nib")
} // namespace

namespace platform {

namespace {

// State shared by every loader in the process. The object keys are raw pointers, so an entry has
// to go when its key is destroyed, or a new object at the same address would inherit it. The
// values are QPointers: they own nothing and turn null when the object dies.
struct Registry {
    QHash<QString, NibLoader::WidgetFactory> factories;
    QPointer<QObject> applicationDelegate;
    QHash<const QWidget*, QPointer<QObject>> windowControllers;
    // Senders whose action has an explicit target (owner, delegate, an
    // object of the nib), with that target.
    QHash<const QObject*, QPointer<QObject>> explicitTargets;
    // No text widget need exist or have focus during a load, so these classes stand in for one
    // when actions such as copy are checked.
    QList<const QMetaObject*> responderClasses{&QLineEdit::staticMetaObject, &QTextEdit::staticMetaObject,
                                               &QPlainTextEdit::staticMetaObject};
    bool strict = false;
    // actionMethodIndex's answers, by class and action name.
    QHash<std::pair<const QMetaObject*, QString>, int> actionMethods;
};

Registry& registry()
{
    // Made on first use, so a registration from another file's static initialiser finds it ready.
    static Registry r;
    return r;
}

// Dynamic property names: the first marks an item that validation itself disabled, the second a
// menu whose signals are already connected.
const char* const kValidationDisabled = "_pl_validationDisabled";
const char* const kValidationInstalled = "_pl_validationInstalled";

// The slot (or invokable) that an action name denotes on object's class:
// no parameter, or one QObject pointer (the sender). -1 when none. Each
// class and name is looked up once: a load checks every action against
// every known responder.
int actionMethodIndex(const QMetaObject* mo, const QString& action)
{
    if (!mo || action.isEmpty())
        return -1;
    auto& known = registry().actionMethods;
    const auto key = std::make_pair(mo, action);
    const auto found = known.constFind(key);
    if (found != known.constEnd())
        return *found;
    const QByteArray name = action.toUtf8();
    int index = -1;
    // Runs from the last method to the first because inherited methods have the lower indexes, so
    // a subclass's slot is found before its base's. A name match with other parameters is passed
    // over: for "toggle", a toggle(int) is skipped and an inherited toggle() is still found.
    for (int i = mo->methodCount() - 1; i >= 0 && index < 0; --i) {
        const QMetaMethod method = mo->method(i);
        if (method.methodType() != QMetaMethod::Slot && method.methodType() != QMetaMethod::Method)
            continue;
        if (method.name() != name)
            continue;
        if (method.parameterCount() == 0
            || (method.parameterCount() == 1 && (method.parameterMetaType(0).flags() & QMetaType::PointerToQObject)))
            index = i;
    }
    // A miss is kept too, as -1, so asking a class again for a slot it lacks costs one hash
    // lookup.
    known.insert(key, index);
    return index;
}

bool answersAction(const QObject* object, const QString& action)
{
    return object && actionMethodIndex(object->metaObject(), action) >= 0;
}

// Runs the slot before returning. The result says whether the call was made, not what the slot
// answered.
bool invokeAction(QObject* target, const QString& action, QObject* sender)
{
    const int index = actionMethodIndex(target->metaObject(), action);
    if (index < 0)
        return false;
    const QMetaMethod method = target->metaObject()->method(index);
    if (method.parameterCount() == 0)
        return method.invoke(target, Qt::DirectConnection);
    // Passes the sender when it is of the parameter's class, else null.
    QObject* argument = sender;
    const QMetaObject* parameterClass = method.parameterMetaType(0).metaObject();
    if (argument && parameterClass && !argument->metaObject()->inherits(parameterClass))
        argument = nullptr;
    // QGenericArgument keeps only the pointer to the name, so the bytes need a variable that lives
    // through the call.
    const QByteArray typeName = method.parameterTypeName(0);
    return method.invoke(target, Qt::DirectConnection, QGenericArgument(typeName.constData(), &argument));
}

// The responders of the moment, first to last.
QList<QObject*> responderChain()
{
    // With a line edit focused in a group box of the active window, the order is line edit, group
    // box, window, its controller, application delegate. Without an active window no controller is
    // asked.
    QList<QObject*> chain;
    QWidget* window = QApplication::activeWindow();
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        chain.append(w);
        // A dialog may have a parent widget in another window; stopping here keeps that window out
        // of the chain.
        if (w->isWindow())
            break;
    }
    if (window) {
        // The walk above normally ends at this very window, which should not be listed twice.
        if (!chain.contains(window))
            chain.append(window);
        if (QObject* controller = NibLoader::windowController(window))
            chain.append(controller);
    }
    if (QObject* delegate = registry().applicationDelegate.data())
        chain.append(delegate);
    return chain;
}

// Answers whether target lets item be enabled; sets known to false when
// target has no validateMenuItem.
bool askValidateMenuItem(QObject* target, QAction* item, bool* known)
{
    const QMetaObject* mo = target->metaObject();
    const int index = mo->indexOfMethod("validateMenuItem(QAction*)");
    // The lookup needs the exact signature, and a method of that signature that does not return
    // bool counts as absent.
    if (index < 0 || mo->method(index).returnMetaType().id() != QMetaType::Bool) {
        *known = false;
        return true;
    }
    *known = true;
    bool enabled = true;
    mo->method(index).invoke(target, Qt::DirectConnection, Q_RETURN_ARG(bool, enabled), Q_ARG(QAction*, item));
    return enabled;
}

// The text widgets' own answer for the editing commands; known is false for
// other targets and commands.
bool validateTextEditing(QObject* target, const QString& action, bool* known)
{
    *known = true;
    if (auto* field = qobject_cast<QLineEdit*>(target)) {
        // A selection counts only in a field that shows its text: in password mode both cut and
        // copy are off.
        const bool selection = field->hasSelectedText() && field->echoMode() == QLineEdit::Normal;
        if (action == QLatin1String("undo"))
            return field->isUndoAvailable();
        if (action == QLatin1String("redo"))
            return field->isRedoAvailable();
        if (action == QLatin1String("cut"))
            return selection && !field->isReadOnly();
        if (action == QLatin1String("copy"))
            return selection;
        if (action == QLatin1String("paste"))
            return !field->isReadOnly();
        if (action == QLatin1String("selectAll"))
            return !field->text().isEmpty();
    }
    // A line edit asked about some other command also gets here; both casts then fail, document
    // stays null and known becomes false.
    QTextDocument* document = nullptr;
    bool hasSelection = false;
    bool readOnly = false;
    if (auto* edit = qobject_cast<QTextEdit*>(target)) {
        document = edit->document();
        hasSelection = edit->textCursor().hasSelection();
        readOnly = edit->isReadOnly();
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(target)) {
        document = plain->document();
        hasSelection = plain->textCursor().hasSelection();
        readOnly = plain->isReadOnly();
    }
    if (document) {
        if (action == QLatin1String("undo"))
            return !readOnly && document->isUndoAvailable();
        if (action == QLatin1String("redo"))
            return !readOnly && document->isRedoAvailable();
        if (action == QLatin1String("cut"))
            return hasSelection && !readOnly;
        if (action == QLatin1String("copy"))
            return hasSelection;
        if (action == QLatin1String("paste"))
            return !readOnly;
        if (action == QLatin1String("selectAll"))
            return !document->isEmpty();
    }
    *known = false;
    // This true is what enables an item whose target has the slot but no rule for validating it.
    return true;
}

QString describe(const QObject* object)
{
    const QString name = object->objectName();
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(object->metaObject()->className()), name);
}

} // namespace

// Hands out the live table, not a copy. A reader holds it by reference and so sees classes
// registered after it was made.
const NibReader::Factories& NibReader::registeredClasses()
{
    return registry().factories;
}

void NibLoader::registerWidgetClass(const QString& className, WidgetFactory factory)
{
    // A second registration under the same name replaces the first.
    registry().factories.insert(className, std::move(factory));
}

bool NibLoader::isWidgetClassRegistered(const QString& className)
{
    return registry().factories.contains(className);
}

void NibLoader::setApplicationDelegate(QObject* delegate)
{
    registry().applicationDelegate = delegate;
}

QObject* NibLoader::applicationDelegate()
{
    return registry().applicationDelegate.data();
}

void NibLoader::setWindowController(QWidget* window, QObject* controller)
{
    if (!window)
        return;
    auto& controllers = registry().windowControllers;
    if (!controller) {
        controllers.remove(window);
        return;
    }
    // Connected only while the window has no entry, so replacing a controller adds no second
    // handler. The handler uses window purely as a key, since its QWidget part is already gone
    // when destroyed is emitted.
    if (!controllers.contains(window))
        QObject::connect(window, &QObject::destroyed, [window] { registry().windowControllers.remove(window); });
    controllers.insert(window, controller);
}

QObject* NibLoader::windowController(QWidget* window)
{
    if (!window)
        return nullptr;
    // A controller in the window's own property wins over the table. A property that is missing,
    // null or not an object falls through to it.
    const QVariant named = window->property("windowController");
    if (QObject* controller = named.value<QObject*>())
        return controller;
    return registry().windowControllers.value(window).data();
}

// Lets an action without a target pass the check in wire when an object of this class could answer
// it later. It adds nothing to the responder chain itself.
void NibLoader::registerResponderClass(const QMetaObject* metaObject)
{
    if (metaObject && !registry().responderClasses.contains(metaObject))
        registry().responderClasses.append(metaObject);
}

// Decides what becomes of an action without a target that no known responder answers: an error
// that fails the load when strict, else a logged warning.
void NibLoader::setStrict(bool strict)
{
    registry().strict = strict;
}

bool NibLoader::isStrict()
{
    return registry().strict;
}

NibLoader::NibLoader(QObject* owner) : owner_(owner) {}

NibLoader::~NibLoader() = default;

QWidget* NibLoader::load(const QString& name, QWidget* parentWidget)
{
    const QString path = Bundle::mainBundle().pathForResource(name, QStringLiteral("ui"));
    if (path.isEmpty()) {
        // The assignment replaces the messages of an earlier load, as the clear in loadFile does
        // on the other path.
        errors_ = {QStringLiteral("No interface resource named \"%1\" in %2")
                       .arg(name, Bundle::mainBundle().resourcePath())};
        qCCritical(lcNib).noquote() << errors_.first();
        root_ = nullptr;
        return nullptr;
    }
    return loadFile(path, parentWidget);
}

QWidget* NibLoader::loadFile(const QString& path, QWidget* parentWidget)
{
    errors_.clear();
    root_ = nullptr;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        errors_ << QStringLiteral("Cannot read interface resource %1: %2").arg(path, file.errorString());
        qCCritical(lcNib).noquote() << errors_.first();
        return nullptr;
    }
    NibReader reader;
    QWidget* root = reader.read(file.readAll(), QFileInfo(path).absolutePath(), parentWidget);
    if (!root) {
        errors_ << QStringLiteral("Cannot load interface resource %1: %2").arg(path, reader.errorString());
        qCCritical(lcNib).noquote() << errors_.first();
        return nullptr;
    }
    // Has to be set before wire, which looks up named targets through outletObject and so through
    // root_.
    root_ = root;
    // The owner becomes the window's controller and so joins the responder chain while that window
    // is active. An existing controller is kept, and the application delegate is left out because
    // the chain ends with it anyway.
    if (root->isWindow() && owner_ && owner_ != applicationDelegate() && !windowController(root))
        setWindowController(root, owner_);
    wire(root);
    // Wiring collects its errors instead of stopping at the first, so one load reports them
    // together. Deleting root also runs the destroyed handlers, which take its controller and
    // explicit targets out of the registry.
    if (!errors_.isEmpty()) {
        for (const QString& error : std::as_const(errors_))
            qCCritical(lcNib).noquote() << QFileInfo(path).fileName() << ":" << error;
        delete root;
        root_ = nullptr;
        return nullptr;
    }
    return root;
}

QObject* NibLoader::outletObject(const QString& name) const
{
    // An empty name is refused because findChild takes a null name as matching any object. The
    // root needs its own test below, since findChild looks at descendants only.
    if (!root_ || name.isEmpty())
        return nullptr;
    if (root_->objectName() == name)
        return root_;
    return root_->findChild<QObject*>(name);
}

// A null object, a missing property and a value that is not a number all give 0, so 0 cannot be
// told from no tag.
int NibLoader::tag(const QObject* object)
{
    return object ? object->property("tag").toInt() : 0;
}

QString NibLoader::actionName(const QObject* object)
{
    if (!object)
        return {};
    // Trailing colons are dropped below, so "copy:" and "copy" name the same slot. Trimming comes
    // first, so that a space after the colon does not hide it.
    QString name = object->property("action").toString().trimmed();
    while (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    return name;
}

// Runs once the whole tree exists, so an action may name a target that comes later in the file. A
// fault in one object does not keep the others from being checked.
void NibLoader::wire(QWidget* root)
{
    QList<QObject*> objects{root};
    objects += root->findChildren<QObject*>();

    // Responders known now, for checking nil-targeted actions.
    QList<QObject*> knownResponders{root};
    if (owner_)
        knownResponders << owner_;
    if (QObject* delegate = applicationDelegate())
        knownResponders << delegate;
    // Controllers of other windows count as well: the check asks whether something could answer,
    // not whether it would with the present focus.
    for (const auto& controller : std::as_const(registry().windowControllers))
        if (controller)
            knownResponders << controller;

    for (QObject* object : std::as_const(objects)) {
        // Bindings.
        const auto names = object->dynamicPropertyNames();
        for (const QByteArray& property : names) {
            if (!property.startsWith("binding."))
                continue;
            // The prefix has 8 characters, so "binding.text" leaves "text" as the property to
            // bind.
            const QString viewProperty = QString::fromUtf8(property.mid(8));
            const QString declaration = object->property(property.constData()).toString();
            if (!Binding::bindFromDeclaration(object, viewProperty, declaration, owner_))
                errors_ << QStringLiteral("%1: cannot make binding %2 = \"%3\"")
                               .arg(describe(object), viewProperty, declaration);
        }

        // Stands before the action test, which would skip a menu that has no action of its own.
        if (auto* menu = qobject_cast<QMenu*>(object))
            installMenuValidation(menu);

        // Target-action.
        const QString action = actionName(object);
        if (action.isEmpty())
            continue;
        const QString target = object->property("target").toString().trimmed();
        // An empty target and "firstResponder" both leave the choice to the moment of sending. The
        // words owner and delegate are tested before object names, so an object of the tree with
        // such a name is not reached by it.
        if (!target.isEmpty() && target != QLatin1String("firstResponder")) {
            QObject* resolved = nullptr;
            if (target == QLatin1String("owner"))
                resolved = owner_;
            else if (target == QLatin1String("delegate"))
                resolved = applicationDelegate();
            else
                resolved = outletObject(target);
            if (!resolved) {
                errors_ << QStringLiteral("%1: action \"%2\" names target \"%3\", which does not exist")
                               .arg(describe(object), action, target);
                continue;
            }
            if (!answersAction(resolved, action)) {
                errors_ << QStringLiteral("%1: action \"%2\": target %3 has no such slot")
                               .arg(describe(object), action, describe(resolved));
                continue;
            }
            auto& targets = registry().explicitTargets;
            if (!targets.contains(object))
                QObject::connect(object, &QObject::destroyed,
                                 [object] { registry().explicitTargets.remove(object); });
            targets.insert(object, resolved);
        } else {
            bool answered = false;
            for (QObject* responder : std::as_const(knownResponders))
                answered = answered || answersAction(responder, action);
            for (const QMetaObject* mo : std::as_const(registry().responderClasses))
                answered = answered || actionMethodIndex(mo, action) >= 0;
            if (!answered) {
                const QString message = QStringLiteral("%1: no known responder answers action \"%2\"")
                                            .arg(describe(object), action);
                // Without strict the signal is still connected below, since a responder may exist
                // by the time the action is sent.
                if (isStrict())
                    errors_ << message;
                else
                    qCWarning(lcNib).noquote() << message;
            }
        }

        // The lambda holds only the object, and sendAction reads the action name anew at each
        // signal. With the object as context too, the connection ends when it is destroyed.
        auto send = [object] { sendAction(object); };
        // The first class that matches picks the signal. A slider's valueChanged also fires when
        // code calls setValue, unlike a combo box's activated. A class outside this list, such as
        // a spin box, makes the load fail.
        if (auto* item = qobject_cast<QAction*>(object))
            QObject::connect(item, &QAction::triggered, item, send);
        else if (auto* button = qobject_cast<QAbstractButton*>(object))
            QObject::connect(button, &QAbstractButton::clicked, button, send);
        else if (auto* field = qobject_cast<QLineEdit*>(object))
            QObject::connect(field, &QLineEdit::returnPressed, field, send);
        else if (auto* combo = qobject_cast<QComboBox*>(object))
            QObject::connect(combo, &QComboBox::activated, combo, send);
        else if (auto* slider = qobject_cast<QAbstractSlider*>(object))
            QObject::connect(slider, &QAbstractSlider::valueChanged, slider, send);
        else
            errors_ << QStringLiteral("%1 cannot send action \"%2\"").arg(describe(object), action);
    }
}

QObject* NibLoader::targetForAction(QObject* sender)
{
    const QString action = actionName(sender);
    if (action.isEmpty())
        return nullptr;
    auto& targets = registry().explicitTargets;
    // An entry decides even when its target has died: null is returned and the chain is not
    // searched, so the action does not stray to another responder.
    const auto it = targets.constFind(sender);
    if (it != targets.constEnd())
        return it->data();
    const QList<QObject*> chain = responderChain();
    // The nearest responder wins: with a text field focused, copy goes to the field even if the
    // window's controller has a copy slot too.
    for (QObject* responder : chain) {
        if (answersAction(responder, action))
            return responder;
    }
    return nullptr;
}

// False means that no slot ran: there was no target, validateMenuItem refused, or the invoke
// failed.
bool NibLoader::sendAction(QObject* sender)
{
    QObject* target = targetForAction(sender);
    const QString action = actionName(sender);
    if (!target) {
        qCWarning(lcNib).noquote() << "nothing answers action" << action << "of" << describe(sender);
        return false;
    }
    // A menu item's command is validated again when it is sent (a shortcut
    // can fire without the menu being shown).
    if (auto* item = qobject_cast<QAction*>(sender)) {
        // Only validateMenuItem can refuse here. The rules of validateTextEditing affect the
        // enabled state in a shown menu, not the sending.
        bool known = false;
        if (!askValidateMenuItem(target, item, &known) && known)
            return false;
    }
    return invokeAction(target, action, sender);
}

void NibLoader::validateMenuItem(QAction* item)
{
    // Separators, submenu entries and items without an action keep the state they have.
    if (!item || item->isSeparator() || item->menu() || actionName(item).isEmpty())
        return;
    QObject* target = targetForAction(item);
    // Starts as false so that an item whose action finds no target is disabled.
    bool enabled = false;
    if (target) {
        bool known = false;
        enabled = askValidateMenuItem(target, item, &known);
        if (!known)
            enabled = validateTextEditing(target, actionName(item), &known);
    }
    item->setEnabled(enabled);
    // An invalid QVariant removes the dynamic property, so the mark stays only on items disabled
    // here. Copy without a selection is disabled and marked as the menu opens, then enabled and
    // unmarked as it hides.
    item->setProperty(kValidationDisabled, enabled ? QVariant() : QVariant(true));
}

void NibLoader::validateMenu(QMenu* menu)
{
    if (!menu)
        return;
    const auto items = menu->actions();
    for (QAction* item : items)
        validateMenuItem(item);
}

void NibLoader::installMenuValidation(QMenu* menu)
{
    // The property turns a second call into a no-op; connecting twice would validate the menu
    // twice at each showing.
    if (!menu || menu->property(kValidationInstalled).toBool())
        return;
    menu->setProperty(kValidationInstalled, true);
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] { validateMenu(menu); });
    // Items disabled only by validation are enabled again once the menu is
    // gone, so that their shortcuts reach sendAction, which validates anew.
    QObject::connect(menu, &QMenu::aboutToHide, menu, [menu] {
        const auto items = menu->actions();
        for (QAction* item : items) {
            // An item without the mark, such as one with no action that the program disabled,
            // stays disabled.
            if (item->property(kValidationDisabled).toBool()) {
                item->setProperty(kValidationDisabled, QVariant());
                item->setEnabled(true);
            }
        }
    });
}

} // namespace platform
