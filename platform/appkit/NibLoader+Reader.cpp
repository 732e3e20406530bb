/*
 * Turns the XML of an interface resource into live widgets, actions and layouts. parse() checks
 * elements, attributes and text against the kTags table and links them by index in a flat vector
 * of Nodes; Builder then walks that vector recursively, with buildWidget(), buildLayout() and
 * buildItem() calling one another. Label buddies are connected last, when every widget exists. A
 * failure travels up as false or null, the first message is kept with its position in the file,
 * and build() deletes what was made so far. NibReader::read() runs the two stages and hands out
 * the root widget or the message.
 */
#include "appkit/NibLoader+Reader.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QFontComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolBar>
#include <QToolBox>
#include <QToolButton>
#include <QVarLengthArray>
#include <QVersionNumber>
#include <QWizard>
#include <QXmlStreamReader>

#include <climits>
#include <memory>
#include <vector>

// The file is read in one pass into a compact outline of its elements, and
// the objects are made from the outline in the order in which Qt's UI loader
// makes them (a widget's properties, its actions, its child widgets, its
// layout, its action list, then its place in its parent). That order is
// visible: it is the order of every object's children, and a file declares a
// widget's actions after its children, and its custom widgets after them all.
//
// Where Qt's loader quietly does something odd with a value it cannot use (a
// property the class lacks becomes a dynamic one, an unknown enumeration key
// sets -1, an unknown action name is skipped), the read fails instead.

namespace platform {

namespace {

using namespace Qt::StringLiterals;

// A tag's number is both its row in kTags and its bit in the children masks. A new tag therefore
// needs a row at the same position, and there is room for 64 in a mask; Count is not a tag but the
// number of them, now 41.
enum class Tag : quint8 {
    Ui, Class, Widget, Layout, Item, Spacer, Property, Attribute, Action, AddAction,
    CustomWidgets, CustomWidget, Extends, Header, Container, Resources, Connections,
    String, Number, Bool, Enum, Set, Cstring, Size, Rect, SizePolicy, Font, IconSet,
    Width, Height, X, Y, HorStretch, VerStretch,
    Family, PointSize, Bold, Italic, Underline, StrikeOut, Kerning,
    Count
};

// The cast comes before the shift because tags go past bit 31: Tag::Kerning is number 40, which an
// int could not hold. Tag::Widget, number 2, gives 4.
constexpr quint64 bit(Tag tag) { return quint64(1) << int(tag); }

// The elements that may stand as the value of a <property> or an <attribute>. The mask lets
// several of them through; that there is exactly one is checked later, in valueOf().
constexpr quint64 kValues = bit(Tag::String) | bit(Tag::Number) | bit(Tag::Bool) | bit(Tag::Enum) | bit(Tag::Set)
    | bit(Tag::Cstring) | bit(Tag::Size) | bit(Tag::Rect) | bit(Tag::SizePolicy) | bit(Tag::Font)
    | bit(Tag::IconSet);

// One row of the grammar that parse() enforces. What passes here is merely well placed; whether it
// makes sense for the class at hand is decided by Builder.
struct TagInfo {
    QLatin1StringView name;
    quint64 children;                   // the tags it may hold
    bool text;                          // holds text
    // Unused places are null and parse() skips them, so no end mark is needed. <item> has the
    // longest list, with five names.
    const char* attributes[6];          // those it may have, the rest null
};

// In the order of Tag.
const TagInfo kTags[] = {
    {"ui"_L1, bit(Tag::Class) | bit(Tag::Widget) | bit(Tag::CustomWidgets) | bit(Tag::Resources)
         | bit(Tag::Connections), false, {"version"}},
    {"class"_L1, 0, true, {}},
    {"widget"_L1, bit(Tag::Property) | bit(Tag::Attribute) | bit(Tag::Widget) | bit(Tag::Layout) | bit(Tag::Action)
         | bit(Tag::AddAction) | bit(Tag::Item), false, {"class", "name"}},
    {"layout"_L1, bit(Tag::Property) | bit(Tag::Item), false, {"class", "name", "stretch"}},
    {"item"_L1, bit(Tag::Widget) | bit(Tag::Layout) | bit(Tag::Spacer) | bit(Tag::Property), false,
     {"row", "column", "rowspan", "colspan", "alignment"}},
    {"spacer"_L1, bit(Tag::Property), false, {"name"}},
    {"property"_L1, kValues, false, {"name", "stdset"}},
    {"attribute"_L1, kValues, false, {"name"}},
    {"action"_L1, bit(Tag::Property), false, {"name"}},
    {"addaction"_L1, 0, false, {"name"}},
    {"customwidgets"_L1, bit(Tag::CustomWidget), false, {}},
    {"customwidget"_L1, bit(Tag::Class) | bit(Tag::Extends) | bit(Tag::Header) | bit(Tag::Container), false, {}},
    {"extends"_L1, 0, true, {}},
    {"header"_L1, 0, true, {"location"}},
    {"container"_L1, 0, true, {}},
    {"resources"_L1, 0, false, {}},
    {"connections"_L1, 0, false, {}},
    {"string"_L1, 0, true, {"notr", "comment", "extracomment"}},
    {"number"_L1, 0, true, {}},
    {"bool"_L1, 0, true, {}},
    {"enum"_L1, 0, true, {}},
    {"set"_L1, 0, true, {}},
    {"cstring"_L1, 0, true, {}},
    {"size"_L1, bit(Tag::Width) | bit(Tag::Height), false, {}},
    {"rect"_L1, bit(Tag::X) | bit(Tag::Y) | bit(Tag::Width) | bit(Tag::Height), false, {}},
    {"sizepolicy"_L1, bit(Tag::HorStretch) | bit(Tag::VerStretch), false, {"hsizetype", "vsizetype"}},
    {"font"_L1, bit(Tag::Family) | bit(Tag::PointSize) | bit(Tag::Bold) | bit(Tag::Italic) | bit(Tag::Underline)
         | bit(Tag::StrikeOut) | bit(Tag::Kerning), false, {}},
    {"iconset"_L1, 0, true, {"theme"}},
    {"width"_L1, 0, true, {}},
    {"height"_L1, 0, true, {}},
    {"x"_L1, 0, true, {}},
    {"y"_L1, 0, true, {}},
    {"horstretch"_L1, 0, true, {}},
    {"verstretch"_L1, 0, true, {}},
    {"family"_L1, 0, true, {}},
    {"pointsize"_L1, 0, true, {}},
    {"bold"_L1, 0, true, {}},
    {"italic"_L1, 0, true, {}},
    {"underline"_L1, 0, true, {}},
    {"strikeout"_L1, 0, true, {}},
    {"kerning"_L1, 0, true, {}},
};
// Catches a row that is missing or one too many, but not two rows that are swapped; the order has
// to be kept by hand.
static_assert(std::size(kTags) == size_t(Tag::Count));

const TagInfo& info(Tag tag)
{
    return kTags[int(tag)];
}

bool findTag(QStringView name, Tag* tag)
{
    // Names compare with case, so <Widget> is not found. On failure *tag keeps whatever it had,
    // and the caller must not read it.
    for (int i = 0; i < int(Tag::Count); ++i) {
        if (kTags[i].name == name) {
            *tag = Tag(i);
            return true;
        }
    }
    return false;
}

// One element of the file. Links are indexes into the vector, not pointers, because the vector
// moves its nodes when it grows during parsing; -1 means no such node. The children of a node form
// a list in document order, from firstChild along next, and lastChild is there so that parse() can
// append without walking it.
struct Node {
    Tag tag = Tag::Ui;
    int parent = -1;
    int firstChild = -1;
    int lastChild = -1;
    int next = -1;
    // Where the XML reader stood once it had read the start tag; Builder::fail() puts it into
    // messages long after the reader is gone.
    qint64 line = 0;
    qint64 column = 0;
    QList<std::pair<QString, QString>> attributes;
    QString text;

    // Null means that the attribute is absent, which attribute() below cannot tell from an empty
    // one. Use this where the two differ, as for stretch or a cell's row. The pointer is into this
    // node and lasts no longer than it.
    const QString* find(QLatin1StringView name) const
    {
        for (const auto& attribute : attributes)
            if (attribute.first == name)
                return &attribute.second;
        return nullptr;
    }
    QString attribute(QLatin1StringView name) const
    {
        const QString* value = find(name);
        return value ? *value : QString();
    }
};

// "<widget class="QLabel" name="title">", for messages.
QString describe(const Node& node)
{
    // Only class and name are shown, and only where present: they are what a reader of the message
    // needs to find the element.
    QString text = u'<' + info(node.tag).name;
    for (const QLatin1StringView key : {"class"_L1, "name"_L1}) {
        if (const QString* value = node.find(key))
            text += u' ' + key + u"=\""_s + *value + u'"';
    }
    return text + u'>';
}

QString location(qint64 line, qint64 column)
{
    return u"line %1, column %2"_s.arg(line).arg(column);
}

// Reads the whole document into nodes (the first is <ui>).
bool parse(const QByteArray& data, std::vector<Node>* nodes, QString* error)
{
    QXmlStreamReader xml(data);
    // A guess of one element per 24 bytes, plus a few for tiny files: 2400 bytes reserve 108
    // nodes. A wrong guess costs memory or a reallocation, nothing else.
    nodes->reserve(size_t(data.size() / 24) + 8);
    // The innermost open element, to which new children and text go; -1 before the root opens and
    // again once it has closed.
    int current = -1;
    // Gives the reader's present position and the open element, and returns false so that a caller
    // can leave with one statement.
    auto fail = [&](const QString& message) {
        QString where = location(xml.lineNumber(), xml.columnNumber());
        if (current >= 0)
            where += u", "_s + describe((*nodes)[size_t(current)]);
        *error = where + u": "_s + message;
        return false;
    };
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            // With nothing open this element is a root, and it passes only as a <ui> that comes
            // first. After this check nodes[0] is the <ui>, which Builder::build() relies on.
            if (current < 0 && (xml.name() != "ui"_L1 || !nodes->empty()))
                return fail(u"the document is not an interface resource: its root element is <%1>, not <ui>"_s
                                .arg(xml.name()));
            Tag tag;
            if (!findTag(xml.name(), &tag))
                return fail(u"element <%1> is not supported"_s.arg(xml.name()));
            // The open element's mask decides. A <spacer> passes inside an <item> but not directly
            // inside a <layout>, whose mask holds only properties and items.
            if (current >= 0 && !(info((*nodes)[size_t(current)].tag).children & bit(tag))) {
                return fail(u"element <%1> does not belong here"_s.arg(xml.name()));
            }
            Node node;
            node.tag = tag;
            node.parent = current;
            node.line = xml.lineNumber();
            node.column = xml.columnNumber();
            const QXmlStreamAttributes attributes = xml.attributes();
            for (const QXmlStreamAttribute& attribute : attributes) {
                const auto& allowed = info(tag).attributes;
                // An attribute with a namespace is refused even when its local name is in the
                // list, since the nodes keep local names and the two would be mixed up.
                const bool known = attribute.namespaceUri().isEmpty()
                    && std::any_of(std::begin(allowed), std::end(allowed), [&](const char* name) {
                           return name && attribute.name() == QLatin1StringView(name);
                       });
                if (!known)
                    return fail(u"attribute %1 of <%2> is not supported"_s.arg(attribute.qualifiedName(),
                                                                              info(tag).name));
                node.attributes.append({attribute.name().toString(), attribute.value().toString()});
            }
            // The place the node will have after push_back(). The links are written first, while
            // the reference to the parent is still good: push_back() may move all the nodes.
            const int index = int(nodes->size());
            if (current >= 0) {
                Node& parent = (*nodes)[size_t(current)];
                if (parent.lastChild >= 0)
                    (*nodes)[size_t(parent.lastChild)].next = index;
                else
                    parent.firstChild = index;
                parent.lastChild = index;
            }
            nodes->push_back(std::move(node));
            current = index;
            break;
        }
        case QXmlStreamReader::EndElement:
            // The XML reader reports an end only for an element that is open, so current is a
            // valid index here.
            current = (*nodes)[size_t(current)].parent;
            break;
        case QXmlStreamReader::Characters: {
            if (current < 0)
                break;
            Node& node = (*nodes)[size_t(current)];
            if (node.tag == Tag::String) {
                // As Qt's loader reads a string: pieces of white space only
                // are left out.
                if (!xml.isWhitespace())
                    node.text += xml.text();
            } else if (info(node.tag).text) {
                // Text is appended, not assigned, because the reader may deliver it in several
                // pieces, for instance around a comment. White space is kept, which matters to
                // exact comparisons such as the one in boolean().
                node.text += xml.text();
            } else if (!xml.isWhitespace()) {
                // White space between child elements is mere indentation and is dropped; anything
                // else in an element that holds no text is an error.
                return fail(u"unexpected text \"%1\""_s.arg(xml.text().trimmed()));
            }
            break;
        }
        case QXmlStreamReader::DTD:
        // The predefined entities, such as &amp;, do not come this way: the XML reader resolves
        // them and delivers them as characters, so ordinary escapes work.
        case QXmlStreamReader::EntityReference:
            return fail(u"document type declarations and entities are not supported"_s);
        case QXmlStreamReader::Invalid:
            return fail(xml.errorString());
        default:
            break;
        }
    }
    if (xml.hasError())
        return fail(xml.errorString());
    if (nodes->empty())
        return fail(u"the document is empty"_s);
    return true;
}

// A constructor has no address, so each class gets a small function that can stand in the table
// below. T must be constructible from a parent alone.
template <class T>
QWidget* make(QWidget* parent)
{
    return new T(parent);
}

using MakeWidget = QWidget* (*)(QWidget*);

struct QtClass {
    QLatin1StringView name;
    MakeWidget make;
};

// Qt's widget classes that interface resources may name.
const QtClass kQtClasses[] = {
    {"QWidget"_L1, make<QWidget>},
    {"QLabel"_L1, make<QLabel>},
    {"QPushButton"_L1, make<QPushButton>},
    {"QToolButton"_L1, make<QToolButton>},
    {"QCheckBox"_L1, make<QCheckBox>},
    {"QRadioButton"_L1, make<QRadioButton>},
    {"QComboBox"_L1, make<QComboBox>},
    {"QLineEdit"_L1, make<QLineEdit>},
    {"QSpinBox"_L1, make<QSpinBox>},
    {"QSlider"_L1, make<QSlider>},
    {"QProgressBar"_L1, make<QProgressBar>},
    {"QFrame"_L1, make<QFrame>},
    {"QGroupBox"_L1, make<QGroupBox>},
    {"QScrollArea"_L1, make<QScrollArea>},
    {"QTextEdit"_L1, make<QTextEdit>},
    {"QPlainTextEdit"_L1, make<QPlainTextEdit>},
    {"QMenu"_L1, make<QMenu>},
    {"QMenuBar"_L1, make<QMenuBar>},
    {"QToolBar"_L1, make<QToolBar>},
    {"QMainWindow"_L1, make<QMainWindow>},
    {"QDialog"_L1, make<QDialog>},
};

MakeWidget qtClass(const QString& name)
{
    // Null means an unknown class, which buildWidget() reports. A factory of the same name is
    // looked up before this table.
    for (const QtClass& entry : kQtClasses)
        if (entry.name == name)
            return entry.make;
    return nullptr;
}

// Widgets whose children Qt's loader places as pages or panes; none of the
// resources has them.
bool takesPages(const QWidget* widget)
{
    // The casts match subclasses too, so a widget from a factory that derives from QSplitter
    // counts as well. place() uses this to refuse children, buildLayout() to refuse a layout.
    return qobject_cast<const QTabWidget*>(widget) || qobject_cast<const QToolBox*>(widget)
        || qobject_cast<const QStackedWidget*>(widget) || qobject_cast<const QSplitter*>(widget)
        || qobject_cast<const QMdiArea*>(widget) || qobject_cast<const QDockWidget*>(widget)
        || qobject_cast<const QWizard*>(widget);
}

// QLayout's own way of taking a child, which Qt's loader uses too.
struct LayoutAccess : QLayout {
    // addChildWidget() is protected in QLayout. Naming it through a derived struct is permitted,
    // and the resulting pointer is to a member of QLayout, so it can be called on a layout of
    // another class. No LayoutAccess object is ever made.
    static void adoptWidget(QLayout* layout, QWidget* widget) { (layout->*(&LayoutAccess::addChildWidget))(widget); }
    static void adoptLayout(QLayout* layout, QLayout* child) { (layout->*(&LayoutAccess::addChildLayout))(child); }
};

// As Qt's loader reads an enumeration key: without its qualifier.
QByteArray enumKey(const QString& text)
{
    // "Qt::AlignLeft" gives "AlignLeft" and "QFrame.Box" gives "Box". Without a qualifier the
    // index stays -1, and mid(0) returns the whole text.
    qsizetype qualifier = text.lastIndexOf(u':');
    if (qualifier < 0)
        qualifier = text.lastIndexOf(u'.');
    return text.mid(qualifier + 1).toUtf8();
}

// A <number> is read as an int whatever the property's type; the types listed here are those that
// Qt converts it to when the property is written.
bool isNumberType(QMetaType type)
{
    switch (type.id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// Whether a value element of this kind fits property.
bool fits(Tag value, const QMetaProperty& property)
{
    // Checked before the conversion because QVariant is more lenient: a <string> holding 5 would
    // turn into an int without complaint, but is refused here. A flag type is an enumeration type
    // to Qt as well, so it takes an <enum> with one key or a <set> with several.
    const int type = property.metaType().id();
    switch (value) {
    case Tag::String:
        return type == QMetaType::QString || type == QMetaType::QKeySequence;
    case Tag::Number:
        return isNumberType(property.metaType());
    case Tag::Bool:
        return type == QMetaType::Bool;
    case Tag::Cstring:
        return type == QMetaType::QByteArray;
    case Tag::Enum:
        return property.isEnumType();
    case Tag::Set:
        return property.isFlagType();
    case Tag::Size:
        return type == QMetaType::QSize;
    case Tag::Rect:
        return type == QMetaType::QRect;
    case Tag::SizePolicy:
        return type == QMetaType::QSizePolicy;
    case Tag::Font:
        return type == QMetaType::QFont;
    case Tag::IconSet:
        return type == QMetaType::QIcon;
    default:
        return false;
    }
}

// What Qt's loader sets on a layout itself and leaves on it as properties
// too (a grid's spacings are none of its properties).
bool isLayoutGeometry(const QObject* layout, const QString& name)
{
    return name == "margin"_L1 || name == "leftMargin"_L1 || name == "topMargin"_L1 || name == "rightMargin"_L1
        || name == "bottomMargin"_L1
        || (qobject_cast<const QGridLayout*>(layout) && (name == "horizontalSpacing"_L1 || name == "verticalSpacing"_L1));
}

// Makes the objects of one parsed file. It keeps references to the nodes and the factories, so
// both must outlive it, and its maps and lists are never reset, so one Builder serves one build().
// The methods return false or null after a failure, with the reason in error.
class Builder {
public:
    Builder(const std::vector<Node>& nodes, const NibReader::Factories& factories, const QString& directory,
            QWidget* parent)
        : nodes_(nodes), factories_(factories), directory_(directory), loadParent_(parent)
    {
    }

    QWidget* build();
    // The first failure; empty as long as there is none.
    QString error;

private:
    const std::vector<Node>& nodes_;
    const NibReader::Factories& factories_;
    const QString directory_;
    QWidget* loadParent_;
    // The first widget made. It is set before the widget's properties are applied, so that build()
    // can delete a half-made tree.
    QWidget* root_ = nullptr;
    // Guarded pointers, because such a widget may be given a parent later and then be destroyed
    // together with the tree.
    QList<QPointer<QWidget>> orphans_;   // made by a factory without their parent
    QByteArray context_;        // translation context: the file's <class>
    // From class name to whether the file declares it a container, for the test in buildWidget().
    QHash<QString, bool> customContainers_;
    // One map for the whole file: an action is found from widgets other than its own, and its name
    // must be unique in the file.
    QHash<QString, QAction*> actions_;
    struct Buddy {
        QLabel* label;
        QString name;
        // The value element, kept so that a missing buddy is reported at its own position.
        int node;
    };
    QList<Buddy> buddies_;
    // A plain QWidget in a plain widget (a "layout widget" to Qt Designer),
    // whose layout has no margins but those given; as Qt's loader keeps it,
    // set as each widget is made and used by the next layout made.
    bool layoutWidget_ = false;

    const Node& node(int index) const { return nodes_[size_t(index)]; }
    bool fail(int index, const QString& message);
    // Visits the matching children in document order. The callback cannot stop the walk, so
    // callers that may fail keep an ok flag and do nothing once it is false.
    template <class F>
    void forChildren(int index, Tag tag, F&& f) const
    {
        for (int c = node(index).firstChild; c >= 0; c = node(c).next)
            if (node(c).tag == tag)
                f(c);
    }
    bool properties(int index, QVarLengthArray<int, 16>* list);
    int valueOf(int property);
    bool number(int index, int* value);
    bool boolean(int index, bool* value);
    bool enumValue(int index, const QMetaEnum& enumeration, bool qualified, int* value);
    bool toVariant(int value, const QMetaProperty& property, QVariant* result);
    QString translate(const Node& string) const;

    bool buildWidget(int index, QWidget* parent, QWidget** result);
    bool applyProperties(QObject* object, int index);
    bool applyProperty(QObject* object, int property);
    bool addActions(int index, QWidget* widget);
    bool addComboItems(int index, QWidget* widget);
    bool place(int index, QWidget* widget, QWidget* parent);
    QLayout* buildLayout(int index, QLayout* parentLayout, QWidget* parentWidget);
    bool buildItem(int index, QLayout* layout, QWidget* parentWidget);
    QSpacerItem* buildSpacer(int index);
    bool applyBuddies();
};

// Keeps the first message, since a later one would be a consequence of it or less precise. It
// returns false always, which allows "return ok || fail(...)".
bool Builder::fail(int index, const QString& message)
{
    if (error.isEmpty()) {
        const Node& n = node(index);
        error = location(n.line, n.column) + u", "_s + describe(n) + u": "_s + message;
    }
    return false;
}

// Collects the indexes of the <property> children in file order, appending to a list the caller
// passes empty. Nameless and repeated properties are refused here, so later code may take the
// first match as the only one. Comparing with all earlier names is quadratic, which short lists
// can bear.
bool Builder::properties(int index, QVarLengthArray<int, 16>* list)
{
    for (int c = node(index).firstChild; c >= 0; c = node(c).next) {
        if (node(c).tag != Tag::Property)
            continue;
        const QString name = node(c).attribute("name"_L1);
        if (name.isEmpty())
            return fail(c, u"the property has no name"_s);
        for (int other : std::as_const(*list))
            if (node(other).attribute("name"_L1) == name)
                return fail(c, u"property %1 is given twice"_s.arg(name));
        list->append(c);
    }
    return true;
}

// The one value element of a <property> or <attribute>, or -1.
int Builder::valueOf(int property)
{
    // Both failures are reported here, so a caller that gets -1 just returns. That the child is a
    // value element at all was settled by kValues during parsing.
    const int value = node(property).firstChild;
    if (value < 0) {
        fail(property, u"no value"_s);
        return -1;
    }
    if (node(value).next >= 0) {
        fail(node(value).next, u"a second value"_s);
        return -1;
    }
    return value;
}

// On failure *value has been overwritten with 0, so a caller must not go on with its default after
// a false.
bool Builder::number(int index, int* value)
{
    bool ok = false;
    *value = node(index).text.toInt(&ok);
    return ok || fail(index, u"\"%1\" is not a whole number"_s.arg(node(index).text));
}

bool Builder::boolean(int index, bool* value)
{
    // The comparison is exact: "True", "1" and a value with spaces around it are refused rather
    // than taken for false.
    const QString& text = node(index).text;
    if (text != "true"_L1 && text != "false"_L1)
        return fail(index, u"\"%1\" is neither true nor false"_s.arg(text));
    *value = text == "true"_L1;
    return true;
}

// Reads one key of an enumeration. With qualified the text goes to Qt together with its scope, as
// in "Qt::TopToolBarArea"; otherwise enumKey() drops the scope first, so "Qt::Vertical" and
// "Vertical" read the same. An enumeration that is not valid leaves ok false and fails like an
// unknown key.
bool Builder::enumValue(int index, const QMetaEnum& enumeration, bool qualified, int* value)
{
    const QString& text = node(index).text;
    bool ok = false;
    if (enumeration.isValid())
        *value = qualified ? enumeration.keyToValue(text.toUtf8().constData(), &ok)
                           : enumeration.keyToValue(enumKey(text).constData(), &ok);
    return ok
        || fail(index, u"\"%1\" is not a key of %2"_s.arg(text, QString::fromLatin1(enumeration.enumName())));
}

// Converts a value element to the variant that the property is written with. The property may be
// invalid, as for dynamic properties, spacers and combo items; sizes, icons and the other plain
// values do not need it, while enumerations do and fail without one.
bool Builder::toVariant(int value, const QMetaProperty& property, QVariant* result)
{
    const Node& n = node(value);
    // The parts of a compound value, each at most once.
    int parts[int(Tag::Count)];
    // Indexed by tag, -1 for a part that is not given. Simple values have no child elements, so
    // for them the array stays as it is.
    std::fill(std::begin(parts), std::end(parts), -1);
    for (int c = n.firstChild; c >= 0; c = node(c).next) {
        if (parts[int(node(c).tag)] >= 0)
            return fail(c, u"given twice"_s);
        parts[int(node(c).tag)] = c;
    }
    // An optional part that is absent succeeds and leaves *number at the caller's default; a
    // required one fails with its name.
    auto part = [&](Tag tag, int* number, bool required) {
        if (parts[int(tag)] < 0)
            return !required || fail(value, u"<%1> is missing"_s.arg(info(tag).name));
        return this->number(parts[int(tag)], number);
    };
    switch (n.tag) {
    case Tag::String:
        // A dynamic property has no declared type to consult, so it gets the plain string.
        if (property.isValid() && property.metaType().id() == QMetaType::QKeySequence)
            *result = QVariant::fromValue(QKeySequence(n.text));
        else
            *result = n.text;
        return true;
    case Tag::Number: {
        int i = 0;
        if (!number(value, &i))
            return false;
        *result = i;
        return true;
    }
    case Tag::Bool: {
        bool b = false;
        if (!boolean(value, &b))
            return false;
        *result = b;
        return true;
    }
    case Tag::Cstring:
        *result = n.text.toUtf8();
        return true;
    case Tag::Enum:
    case Tag::Set: {
        // For declared properties fits() has checked the type already. What remains is the dynamic
        // property, which has no enumeration in which to look a key up.
        if (!property.isValid() || !property.isEnumType() || (n.tag == Tag::Set && !property.isFlagType()))
            return fail(value, property.isValid() ? u"property %1 is not of an enumeration type"_s.arg(QString::fromLatin1(property.name()))
                                                  : u"an enumeration needs a property of the class"_s);
        const QMetaEnum enumeration = property.enumerator();
        bool ok = false;
        // keysToValue() splits the text at "|" itself: "Qt::AlignRight|Qt::AlignVCenter" gives 2 |
        // 128 = 130. A single key goes through enumKey() instead.
        const int i = n.tag == Tag::Set ? enumeration.keysToValue(n.text.toUtf8().constData(), &ok)
                                        : enumeration.keyToValue(enumKey(n.text).constData(), &ok);
        if (!ok)
            return fail(value, u"\"%1\" is not a value of %2"_s.arg(n.text, QString::fromLatin1(enumeration.name())));
        *result = i;
        return true;
    }
    case Tag::Size: {
        int width = 0, height = 0;
        if (!part(Tag::Width, &width, true) || !part(Tag::Height, &height, true))
            return false;
        *result = QSize(width, height);
        return true;
    }
    case Tag::Rect: {
        int x = 0, y = 0, width = 0, height = 0;
        if (!part(Tag::X, &x, true) || !part(Tag::Y, &y, true) || !part(Tag::Width, &width, true)
            || !part(Tag::Height, &height, true))
            return false;
        *result = QRect(x, y, width, height);
        return true;
    }
    case Tag::SizePolicy: {
        // Starts as Fixed in both directions with stretch 0, which is what stays for any part that
        // the element leaves out.
        QSizePolicy policy;
        int horizontal = 0, vertical = 0;
        if (!part(Tag::HorStretch, &horizontal, false) || !part(Tag::VerStretch, &vertical, false))
            return false;
        policy.setHorizontalStretch(horizontal);
        policy.setVerticalStretch(vertical);
        const QMetaEnum policies = QMetaEnum::fromType<QSizePolicy::Policy>();
        for (const bool isHorizontal : {true, false}) {
            const QString* key = n.find(isHorizontal ? "hsizetype"_L1 : "vsizetype"_L1);
            if (!key)
                continue;
            bool ok = false;
            const int type = policies.keyToValue(key->toUtf8().constData(), &ok);
            if (!ok)
                return fail(value, u"\"%1\" is not a size policy"_s.arg(*key));
            if (isHorizontal)
                policy.setHorizontalPolicy(QSizePolicy::Policy(type));
            else
                policy.setVerticalPolicy(QSizePolicy::Policy(type));
        }
        *result = QVariant::fromValue(policy);
        return true;
    }
    case Tag::Font: {
        // Only what is given; the widget resolves the rest against its own
        // font when it is set.
        QFont font;
        if (parts[int(Tag::Family)] >= 0 && !node(parts[int(Tag::Family)]).text.isEmpty())
            font.setFamily(node(parts[int(Tag::Family)]).text);
        int size = 0;
        if (!part(Tag::PointSize, &size, false))
            return false;
        // QFont accepts only positive point sizes, so an absent size and one of 0 or less both
        // leave the size open.
        if (size > 0)
            font.setPointSize(size);
        const std::pair<Tag, void (QFont::*)(bool)> flags[] = {
            {Tag::Italic, &QFont::setItalic}, {Tag::Bold, &QFont::setBold},
            {Tag::Underline, &QFont::setUnderline}, {Tag::StrikeOut, &QFont::setStrikeOut},
            {Tag::Kerning, &QFont::setKerning}};
        for (const auto& [tag, setter] : flags) {
            // A flag that is absent must not be set at all: QFont remembers what was set
            // explicitly, and "bold is false" would then override a bold font that the widget
            // inherits.
            if (parts[int(tag)] < 0)
                continue;
            bool on = false;
            if (!boolean(parts[int(tag)], &on))
                return false;
            (font.*setter)(on);
        }
        *result = QVariant::fromValue(font);
        return true;
    }
    case Tag::IconSet: {
        // A theme icon. When the theme lacks it, Qt's loader falls back to
        // the file that the text names, which no resource gives: it makes an
        // icon of the resource's folder, without an image but not null, so
        // that buttons and menus leave room for it. So does the reader.
        if (!n.text.trimmed().isEmpty())
            return fail(value, u"icon files are not supported, only theme icons"_s);
        const QString theme = n.attribute("theme"_L1);
        *result = QVariant::fromValue(!theme.isEmpty() && QIcon::hasThemeIcon(theme) ? QIcon::fromTheme(theme)
                                                                                       : QIcon(directory_));
        return true;
    }
    default:
        return fail(value, u"not a value"_s);
    }
}

// A string as Qt's loader translates it: in the file's context, with its
// comment as the disambiguation.
QString Builder::translate(const Node& string) const
{
    return QCoreApplication::translate(context_.constData(), string.text.toUtf8().constData(),
                                       string.attribute("comment"_L1).toUtf8().constData());
}

// Both "true" and "yes" mark a string as not to be translated; an absent attribute or another text
// leaves it translatable.
bool isUntranslated(const Node& string)
{
    const QString notr = string.attribute("notr"_L1);
    return notr == "true"_L1 || notr == "yes"_L1;
}

// Scans the children of <ui> first and builds afterwards. The order matters because the custom
// widgets, whose container flags buildWidget() needs, may stand behind the top-level widget in the
// file. Returns null after any failure, with nothing of the tree left behind.
QWidget* Builder::build()
{
    const Node& ui = node(0);
    if (const QString* version = ui.find("version"_L1)) {
        // A file without a version is accepted. "4.0" passes, "3.3" does not, and a text that is
        // no version number compares lower than 4 and is refused too.
        if (QVersionNumber::fromString(*version) < QVersionNumber(4)) {
            fail(0, u"version %1 of the format is not supported"_s.arg(*version));
            return nullptr;
        }
    }
    int widget = -1;
    for (int c = ui.firstChild; c >= 0; c = node(c).next) {
        switch (node(c).tag) {
        case Tag::Class:
            context_ = node(c).text.toUtf8();
            break;
        case Tag::Widget:
            if (widget >= 0) {
                fail(c, u"a second top-level widget"_s);
                return nullptr;
            }
            widget = c;
            break;
        case Tag::CustomWidgets:
            forChildren(c, Tag::CustomWidget, [&](int custom) {
                QString className;
                bool container = false;
                for (int p = node(custom).firstChild; p >= 0; p = node(p).next) {
                    if (node(p).tag == Tag::Class) {
                        className = node(p).text;
                    } else if (node(p).tag == Tag::Container) {
                        int value = 0;
                        // A number that cannot be read leaves its message in error, which is
                        // looked at after the scan.
                        if (number(p, &value))
                            container = value != 0;
                    }
                }
                if (className.isEmpty())
                    fail(custom, u"the custom widget has no class"_s);
                customContainers_.insert(className, container);
            });
            break;
        default:
            break;
        }
    }
    // The callback for custom widgets can only record a failure, not end the scan, so it is picked
    // up here before anything is made.
    if (!error.isEmpty())
        return nullptr;
    if (widget < 0) {
        fail(0, u"no top-level widget"_s);
        return nullptr;
    }
    QWidget* root = nullptr;
    if (!buildWidget(widget, loadParent_, &root) || !applyBuddies()) {
        // Deleting the root takes its children along. Widgets that a factory made without a parent
        // may be outside that tree and are deleted one by one; those that went with the root have
        // become null in the list, and deleting null does nothing.
        delete root_;
        for (const QPointer<QWidget>& orphan : std::as_const(orphans_))
            delete orphan.data();
        return nullptr;
    }
    return root;
}

// Makes one widget and, by recursion, all that is inside it. *result is set before the properties
// are applied, so it may be non-null after a failure; the caller must go by the return value. A
// widget that fails half-way is not deleted here but left to build().
bool Builder::buildWidget(int index, QWidget* parent, QWidget** result)
{
    const Node& n = node(index);
    const QString className = n.attribute("class"_L1);
    if (className.isEmpty())
        return fail(index, u"the widget has no class"_s);

    // A QWidget inside a QFrame passes this test; one without a parent, in a scroll area or in a
    // class that the file declares a container does not. The parent is matched by the class name
    // of its meta-object, the same name that the file gives.
    layoutWidget_ = className == "QWidget"_L1 && parent && !qobject_cast<QMainWindow*>(parent)
        && !qobject_cast<QToolBox*>(parent) && !qobject_cast<QStackedWidget*>(parent)
        && !qobject_cast<QTabWidget*>(parent) && !qobject_cast<QScrollArea*>(parent)
        && !qobject_cast<QMdiArea*>(parent) && !qobject_cast<QDockWidget*>(parent)
        && !customContainers_.value(QString::fromUtf8(parent->metaObject()->className()));

    QWidget* widget = nullptr;
    // Factories come first, so a registered class can take the place of a Qt class of the same
    // name.
    if (const auto factory = factories_.value(className)) {
        widget = factory(parent);
        if (!widget)
            return fail(index, u"the factory of widget class %1 made no widget"_s.arg(className));
    } else if (const auto makeQt = qtClass(className)) {
        widget = makeQt(parent);
    } else {
        return fail(index, u"widget class %1 is not registered with the nib loader"_s.arg(className));
    }
    // The first widget made is the top-level one. A later one without a parent would be lost after
    // a failure, because nothing in the tree leads to it until it is placed.
    if (!root_)
        root_ = widget;
    else if (!widget->parent())
        orphans_.append(widget);
    // Set before the properties, because their error messages quote the object's name.
    widget->setObjectName(n.attribute("name"_L1));
    *result = widget;

    if (!applyProperties(widget, index))
        return false;
    bool ok = true;
    forChildren(index, Tag::Action, [&](int action) {
        if (!ok)
            return;
        const QString name = node(action).attribute("name"_L1);
        // A second action of the same name would replace the first in the map, and every later
        // <addaction> would silently mean the other one.
        if (name.isEmpty() || actions_.contains(name)) {
            ok = fail(action, name.isEmpty() ? u"the action has no name"_s : u"a second action of that name"_s);
            return;
        }
        auto* item = new QAction(widget);
        item->setObjectName(name);
        actions_.insert(name, item);
        ok = applyProperties(item, action);
    });
    forChildren(index, Tag::Widget, [&](int child) {
        QWidget* made = nullptr;
        ok = ok && buildWidget(child, widget, &made);
    });
    forChildren(index, Tag::Layout, [&](int layout) { ok = ok && buildLayout(layout, nullptr, widget); });
    // The order counts. Actions are added after the children because an <addaction> may name a
    // menu among them, and the widget is placed last, when it is complete:
    // QScrollArea::setWidget() wants the layout of its widget to be there already.
    if (!ok || !addActions(index, widget) || !addComboItems(index, widget) || !place(index, widget, parent))
        return false;
    if (qobject_cast<QDialog*>(widget) && parent)
        widget->setAttribute(Qt::WA_Moved, false);   // so that it is centred when shown
    return true;
}

// Applies the properties in file order and stops at the first that fails; those before it stay
// set. The names are checked as a whole first, so a repeated one fails before anything is changed.
bool Builder::applyProperties(QObject* object, int index)
{
    QVarLengthArray<int, 16> list;
    if (!properties(index, &list))
        return false;
    for (int property : std::as_const(list))
        if (!applyProperty(object, property))
            return false;
    // Translated strings replace the file's, as with Qt's loader: after all
    // the properties are set.
    for (int property : std::as_const(list)) {
        // There is a value to read, as valueOf() accepted each property in the pass above. An
        // empty string is looked up only if it has a comment.
        const Node& value = node(node(property).firstChild);
        if (value.tag != Tag::String || isUntranslated(value)
            || (value.text.isEmpty() && value.attribute("comment"_L1).isEmpty()))
            continue;
        // Without a translation the lookup returns the source text, and the comparison then saves
        // setting the same value twice.
        const QString text = translate(value);
        if (!text.isEmpty() && text != value.text)
            object->setProperty(node(property).attribute("name"_L1).toUtf8().constData(), text);
    }
    return true;
}

// Sets one property. The top level's geometry and a label's buddy are handled first because
// neither can be written as it stands; what remains is either dynamic, and set by name, or
// declared by the class, and then checked for type before it is written.
bool Builder::applyProperty(QObject* object, int index)
{
    const Node& n = node(index);
    const QString name = n.attribute("name"_L1);
    const int value = valueOf(index);
    if (value < 0)
        return false;
    const Tag kind = node(value).tag;
    const QByteArray propertyName = name.toUtf8();
    const QMetaObject* mo = object->metaObject();
    // The search starts at the most derived class, so a property that a subclass declares again
    // hides the inherited one.
    const int propertyIndex = mo->indexOfProperty(propertyName.constData());
    const QMetaProperty property = propertyIndex >= 0 ? mo->property(propertyIndex) : QMetaProperty();
    const QString owner = u"%1 \"%2\""_s.arg(QString::fromLatin1(mo->className()), object->objectName());

    if (object->isWidgetType() && object->parent() == loadParent_ && name == "geometry"_L1) {
        // Of the top level's geometry only its size counts.
        QVariant rect;
        // toVariant() has reported its own failure; only the wrong kind of element still needs a
        // message.
        if (kind != Tag::Rect || !toVariant(value, property, &rect))
            return kind == Tag::Rect ? false : fail(value, u"geometry is a <rect>"_s);
        // A rectangle at 40, 50 of 300 by 200 resizes the widget to 300 by 200, and its position
        // stays as it was.
        static_cast<QWidget*>(object)->resize(rect.toRect().size());
        return true;
    }
    if (auto* label = qobject_cast<QLabel*>(object); label && name == "buddy"_L1) {
        // Made once the whole tree exists.
        if (kind != Tag::Cstring || node(value).text.isEmpty())
            return fail(value, u"a buddy is the name of a widget, as a <cstring>"_s);
        // The value's node goes along, for the message in case applyBuddies() finds no such
        // widget.
        buddies_.append({label, node(value).text, value});
        return true;
    }
    if (!property.isValid()) {
        // A dynamic property has to be announced with stdset="0". The margin names of a layout
        // need no mark: buildLayout() has used them already, and here they are merely recorded on
        // the object.
        const bool dynamic = n.attribute("stdset"_L1) == "0"_L1
            || (qobject_cast<QLayout*>(object) && isLayoutGeometry(object, name));
        if (!dynamic)
            return fail(index, u"%1 has no property \"%2\""_s.arg(owner, name));
    } else {
        if (!property.isWritable())
            return fail(index, u"property \"%1\" of %2 cannot be set"_s.arg(name, owner));
        if (!fits(kind, property))
            return fail(value, u"property \"%1\" of %2 is of type %3, which <%4> does not give"_s.arg(
                                   name, owner, QString::fromLatin1(property.typeName()), info(kind).name));
    }
    QVariant converted;
    if (!toVariant(value, property, &converted))
        return false;
    if (!property.isValid()) {
        // setProperty() returns false for a dynamic property even when it has stored it, so its
        // result says nothing and is not looked at.
        object->setProperty(propertyName.constData(), converted);
        return true;
    }
    if (!property.write(object, converted))
        return fail(value, u"cannot set property \"%1\" of %2 to this value"_s.arg(name, owner));
    return true;
}

// Resolves the names in the order separator, action, menu. "separator" is thus reserved, and an
// action hides a menu of the same name. Only actions made so far are found, which includes those
// of this widget, its children and the widgets built before it.
bool Builder::addActions(int index, QWidget* widget)
{
    bool ok = true;
    forChildren(index, Tag::AddAction, [&](int add) {
        if (!ok)
            return;
        const QString name = node(add).attribute("name"_L1);
        if (name == "separator"_L1) {
            // Every separator is an action of its own, since one action can appear only once in a
            // widget's list. The widget owns it.
            auto* separator = new QAction(widget);
            separator->setSeparator(true);
            widget->addAction(separator);
        } else if (QAction* action = actions_.value(name)) {
            widget->addAction(action);
        } else if (auto* menu = widget->findChild<QMenu*>(name)) {
            // A menu appears in a menu bar or in another menu through its own action. findChild()
            // searches all levels below this widget, not just direct children.
            widget->addAction(menu->menuAction());
        } else {
            ok = fail(add, u"there is no action or menu named \"%1\" here"_s.arg(name));
        }
    });
    return ok;
}

bool Builder::addComboItems(int index, QWidget* widget)
{
    auto* combo = qobject_cast<QComboBox*>(widget);
    // A font combo box fills its list itself, so it is treated like a widget without items: an
    // <item> in it is an error.
    if (qobject_cast<QFontComboBox*>(widget))
        combo = nullptr;
    bool ok = true;
    forChildren(index, Tag::Item, [&](int item) {
        if (!ok)
            return;
        if (!combo) {
            ok = fail(item, u"only a combo box has items"_s);
            return;
        }
        QString text;
        QIcon icon;
        for (int p = node(item).firstChild; p >= 0 && ok; p = node(p).next) {
            const QString name = node(p).attribute("name"_L1);
            // A child that is not a property has no value to read; -1 stands in, and the first
            // branch below deals with it before the value is tested.
            const int value = node(p).tag == Tag::Property ? valueOf(p) : -1;
            if (node(p).tag != Tag::Property) {
                ok = fail(p, u"an item holds properties only"_s);
            } else if (value < 0) {
                ok = false;
            } else if (name == "text"_L1 && node(value).tag == Tag::String) {
                // An item's text is not a property of an object, so applyProperties() never sees
                // it and the translation has to be done here.
                text = isUntranslated(node(value)) ? node(value).text : translate(node(value));
            } else if (name == "icon"_L1 && node(value).tag == Tag::IconSet) {
                QVariant converted;
                // An icon does not depend on the property's type, so an empty one will do.
                ok = toVariant(value, QMetaProperty(), &converted);
                icon = converted.value<QIcon>();
            } else {
                ok = fail(p, u"an item has a text (a <string>) and an icon (an <iconset>) only"_s);
            }
        }
        if (ok)
            combo->addItem(icon, text);
    });
    if (!ok || !combo)
        return ok;
    // Qt's loader selects the current item again once the items exist.
    QVarLengthArray<int, 16> list;
    // This cannot fail now, since applyProperties() accepted the same list earlier; for the same
    // reason a currentIndex has its value element.
    properties(index, &list);
    for (int property : std::as_const(list)) {
        if (node(property).attribute("name"_L1) == "currentIndex"_L1) {
            int current = 0;
            if (!number(node(property).firstChild, &current))
                return false;
            // The first setting came while the box was empty and had no effect, and the first item
            // added then became current. With currentIndex 2 and three items, the selection goes
            // from 0 to 2 here.
            combo->setCurrentIndex(current);
        }
    }
    return true;
}

// Gives widget its place in its parent: a main window's menu bar, tool bar
// or central widget, a scroll area's widget.
bool Builder::place(int index, QWidget* widget, QWidget* parent)
{
    // Node indexes of the two attributes, -1 while not given. A nested failure keeps ok false, so
    // the walk ends without further checks.
    int area = -1, toolBarBreak = -1;
    bool ok = true;
    forChildren(index, Tag::Attribute, [&](int attribute) {
        const QString name = node(attribute).attribute("name"_L1);
        int& slot = name == "toolBarArea"_L1 ? area : toolBarBreak;
        if (name != "toolBarArea"_L1 && name != "toolBarBreak"_L1)
            ok = ok && fail(attribute, u"attribute \"%1\" is not supported"_s.arg(name));
        else if (slot >= 0)
            ok = ok && fail(attribute, u"given twice"_s);
        slot = attribute;
    });
    if (!ok)
        return false;
    // The top-level widget comes here too, with the parent passed to the loader. Loading into a
    // main window or a scroll area therefore puts the widget in its place there.
    auto* mainWindow = qobject_cast<QMainWindow*>(parent);
    auto* toolBar = qobject_cast<QToolBar*>(widget);
    // A cast of a null parent gives null, so attributes on a widget without a parent are refused
    // as well.
    if ((area >= 0 || toolBarBreak >= 0) && !(mainWindow && toolBar))
        return fail(area >= 0 ? area : toolBarBreak, u"only a main window's tool bar has attributes"_s);
    if (!parent)
        return true;
    if (mainWindow) {
        if (auto* menuBar = qobject_cast<QMenuBar*>(widget)) {
            mainWindow->setMenuBar(menuBar);
        } else if (toolBar) {
            Qt::ToolBarArea toolBarArea = Qt::TopToolBarArea;
            if (area >= 0) {
                const int value = valueOf(area);
                if (value < 0)
                    return false;
                int key = 0;
                if (node(value).tag == Tag::Enum) {
                    if (!enumValue(value, QMetaEnum::fromType<Qt::ToolBarArea>(), true, &key))
                        return false;
                } else if (node(value).tag != Tag::Number || !number(value, &key)) {
                    return node(value).tag == Tag::Number ? false
                                                          : fail(value, u"a tool bar area is an <enum>"_s);
                }
                toolBarArea = Qt::ToolBarArea(key);
                // The value must be exactly one of the four areas. 4, the top, passes; 3 is left
                // and right together and has two bits; 16 has one bit but lies outside the mask.
                if (!(toolBarArea & Qt::AllToolBarAreas) || qPopulationCount(uint(key)) != 1)
                    return fail(value, u"%1 is not a tool bar area"_s.arg(key));
            }
            bool breakBefore = false;
            if (toolBarBreak >= 0) {
                const int value = valueOf(toolBarBreak);
                if (value < 0)
                    return false;
                if (node(value).tag != Tag::Bool)
                    return fail(value, u"a tool bar break is a <bool>"_s);
                if (!boolean(value, &breakBefore))
                    return false;
            }
            // The tool bar is added first because insertToolBarBreak() puts the break before a bar
            // that the window already has.
            mainWindow->addToolBar(toolBarArea, toolBar);
            if (breakBefore)
                mainWindow->insertToolBarBreak(toolBar);
        } else if (auto* statusBar = qobject_cast<QStatusBar*>(widget)) {
            mainWindow->setStatusBar(statusBar);
        } else if (qobject_cast<QDockWidget*>(widget)) {
            return fail(index, u"dock widgets are not supported"_s);
        } else if (!mainWindow->centralWidget()) {
            mainWindow->setCentralWidget(widget);
        }
    } else if (auto* scrollArea = qobject_cast<QScrollArea*>(parent)) {
        if (scrollArea->widget())
            return fail(index, u"a scroll area shows one widget"_s);
        scrollArea->setWidget(widget);
    } else if (takesPages(parent)) {
        return fail(index, u"the children of a %1 are not supported"_s.arg(QString::fromLatin1(parent->metaObject()->className())));
    }
    return true;
}

// Makes a layout with its items. Without parentLayout it is installed on parentWidget at once;
// with one it is returned loose, and buildItem() adds it. In both cases parentWidget is the parent
// of the widgets inside, since a layout cannot be a widget's parent. Returns null after a failure.
QLayout* Builder::buildLayout(int index, QLayout* parentLayout, QWidget* parentWidget)
{
    // Read now, because each widget made for an item below overwrites the member.
    const bool layoutWidget = layoutWidget_;
    const Node& n = node(index);
    const QString className = n.attribute("class"_L1);
    if (!parentLayout) {
        if (qobject_cast<QMainWindow*>(parentWidget) || qobject_cast<QScrollArea*>(parentWidget)
            || takesPages(parentWidget)) {
            fail(index, u"a %1 has no layout of its own"_s.arg(QString::fromLatin1(parentWidget->metaObject()->className())));
            return nullptr;
        }
        // A widget takes one layout. This also catches a second <layout> element in the same
        // widget.
        if (parentWidget->layout()) {
            fail(index, u"the widget has a layout already"_s);
            return nullptr;
        }
    }
    // A nested layout must start without an owner: given the widget, it would try to become that
    // widget's own layout.
    QWidget* owner = parentLayout ? nullptr : parentWidget;
    QLayout* layout = nullptr;
    if (className == "QVBoxLayout"_L1)
        layout = new QVBoxLayout(owner);
    else if (className == "QHBoxLayout"_L1)
        layout = new QHBoxLayout(owner);
    else if (className == "QGridLayout"_L1)
        layout = new QGridLayout(owner);
    else if (className == "QFormLayout"_L1)
        layout = new QFormLayout(owner);
    if (!layout) {
        fail(index, u"layout class %1 is not supported"_s.arg(className));
        return nullptr;
    }
    // A nested layout is its parent's once it is added to it.
    std::unique_ptr<QLayout> owned(parentLayout ? layout : nullptr);
    layout->setObjectName(n.attribute("name"_L1));

    QVarLengthArray<int, 16> list;
    if (!properties(index, &list))
        return nullptr;
    // Looks a number up by name in three states: 1 when given and read, 0 when absent, -1 after a
    // failure that is already reported. Absence leaves *value alone.
    auto given = [&](QLatin1StringView name, int* value) {
        for (int property : std::as_const(list)) {
            if (node(property).attribute("name"_L1) != name)
                continue;
            const int v = valueOf(property);
            if (v < 0)
                return -1;
            if (node(v).tag != Tag::Number) {
                fail(v, u"%1 is a <number>"_s.arg(name));
                return -1;
            }
            return number(v, value) ? 1 : -1;
        }
        return 0;
    };
    // Margins and spacing as Qt's loader sets them: the style's margins,
    // made the layout's own, unless given.
    int margin = 0;
    // A plain margin counts for all four sides and, further down, wins over the single ones.
    int found = given("margin"_L1, &margin);
    if (found < 0)
        return nullptr;
    int margins[4] = {};
    int givenMargins[4] = {};
    const QLatin1StringView marginNames[4] = {"leftMargin"_L1, "topMargin"_L1, "rightMargin"_L1, "bottomMargin"_L1};
    // Where nothing was set yet, this returns the style's margins. With 9 from the style and a
    // leftMargin of 4, the layout gets 4, 9, 9, 9, while givenMargins holds 4, 0, 0, 0 for the
    // layout widget case at the end.
    layout->getContentsMargins(&margins[0], &margins[1], &margins[2], &margins[3]);
    for (int i = 0; i < 4; ++i) {
        const int side = given(marginNames[i], &givenMargins[i]);
        if (side < 0)
            return nullptr;
        if (side > 0)
            margins[i] = givenMargins[i];
        else
            givenMargins[i] = 0;
    }
    if (found > 0)
        layout->setContentsMargins(margin, margin, margin, margin);
    else
        layout->setContentsMargins(margins[0], margins[1], margins[2], margins[3]);
    int spacing = 0;
    found = given("spacing"_L1, &spacing);
    if (found < 0)
        return nullptr;
    if (found > 0) {
        // One spacing sets both directions of a grid, so the separate ones are read only in its
        // absence. A form layout declares them as properties and gets them from applyProperties()
        // below.
        layout->setSpacing(spacing);
    } else if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
        int value = 0;
        if ((found = given("horizontalSpacing"_L1, &value)) > 0)
            grid->setHorizontalSpacing(value);
        // found carries the result of the lookup before, so a failure of either spacing ends here.
        if (found < 0 || (found = given("verticalSpacing"_L1, &value)) < 0)
            return nullptr;
        if (found > 0)
            grid->setVerticalSpacing(value);
    }
    // Names that the layout class declares are written again with the same value; the margin names
    // become dynamic properties.
    if (!applyProperties(layout, index))
        return nullptr;

    bool ok = true;
    forChildren(index, Tag::Item, [&](int item) { ok = ok && buildItem(item, layout, parentWidget); });
    if (!ok)
        return nullptr;

    // Comes after the items, because setStretch() addresses an existing item by its position.
    // "1,0,2" needs exactly three items, spacers and nested layouts included.
    if (const QString* stretch = n.find("stretch"_L1)) {
        auto* box = qobject_cast<QBoxLayout*>(layout);
        if (!box) {
            fail(index, u"only box layouts have a stretch"_s);
            return nullptr;
        }
        const QStringList values = stretch->split(u',');
        if (values.size() != box->count()) {
            fail(index, u"the stretch lists %1 factors for %2 items"_s.arg(values.size()).arg(box->count()));
            return nullptr;
        }
        for (int i = 0; i < values.size(); ++i) {
            bool valid = false;
            const int factor = values.at(i).toInt(&valid);
            if (!valid || factor < 0) {
                fail(index, u"\"%1\" is not a stretch factor"_s.arg(values.at(i)));
                return nullptr;
            }
            box->setStretch(i, factor);
        }
    }
    if (layoutWidget) {
        // Sides that are not given become 0 here instead of the style's margin.
        layout->setContentsMargins(givenMargins[0], givenMargins[1], givenMargins[2], givenMargins[3]);
        // The flag is spent, so that a later layout does not take it over before another widget is
        // made.
        layoutWidget_ = false;
    }
    // Ends the guard that deleted a nested layout on the failures above; the caller owns it from
    // here. For a widget's own layout the guard was empty.
    owned.release();
    return layout;
}

// Adds one <item> to a layout. The cell and the alignment are checked before the content is made,
// so a bad attribute costs nothing; then the content is built, and the layout takes it over.
bool Builder::buildItem(int index, QLayout* layout, QWidget* parentWidget)
{
    const Node& n = node(index);
    int content = -1;
    for (int c = n.firstChild; c >= 0; c = node(c).next) {
        // The grammar lets an <item> hold properties for the sake of combo boxes, so they have to
        // be refused here.
        if (node(c).tag == Tag::Property)
            return fail(c, u"a layout item has no properties"_s);
        if (content >= 0)
            return fail(c, u"a layout item holds one widget, layout or spacer"_s);
        content = c;
    }
    if (content < 0)
        return fail(index, u"the layout item is empty"_s);

    auto* grid = qobject_cast<QGridLayout*>(layout);
    auto* form = qobject_cast<QFormLayout*>(layout);
    // An item without attributes goes to the first cell and covers just that one. Box layouts
    // ignore the cell and append.
    int cell[4] = {0, 0, 1, 1};   // row, column, rowspan, colspan
    const QLatin1StringView cellNames[4] = {"row"_L1, "column"_L1, "rowspan"_L1, "colspan"_L1};
    for (int i = 0; i < 4; ++i) {
        const QString* text = n.find(cellNames[i]);
        if (!text)
            continue;
        // A grid takes all four, a form all but rowspan, which is number 2, and a box layout none.
        if (!grid && !(form && i != 2))
            return fail(index, u"attribute %1 belongs to grid and form layouts"_s.arg(cellNames[i]));
        bool valid = false;
        cell[i] = text->toInt(&valid);
        // Rows and columns count from 0, spans from 1.
        if (!valid || cell[i] < (i < 2 ? 0 : 1))
            return fail(index, u"\"%1\" is not a %2"_s.arg(*text, cellNames[i]));
    }
    Qt::Alignment alignment;
    if (const QString* text = n.find("alignment"_L1)) {
        // The keys Qt's loader knows.
        static const std::pair<QLatin1StringView, Qt::AlignmentFlag> keys[] = {
            {"Qt::AlignLeft"_L1, Qt::AlignLeft}, {"Qt::AlignRight"_L1, Qt::AlignRight},
            {"Qt::AlignHCenter"_L1, Qt::AlignHCenter}, {"Qt::AlignJustify"_L1, Qt::AlignJustify},
            {"Qt::AlignTop"_L1, Qt::AlignTop}, {"Qt::AlignBottom"_L1, Qt::AlignBottom},
            {"Qt::AlignVCenter"_L1, Qt::AlignVCenter}};
        // The pieces are compared as they are: "Qt::AlignRight|Qt::AlignVCenter" works, but spaces
        // around the bar do not.
        for (const auto key : QStringTokenizer(*text, u'|')) {
            const auto it = std::find_if(std::begin(keys), std::end(keys), [&](const auto& k) { return k.first == key; });
            if (it == std::end(keys))
                return fail(index, u"\"%1\" is not an item alignment"_s.arg(key));
            alignment |= it->second;
        }
    }
    // In a form, a column span of 2 covers the whole row, column 0 is the label and column 1 the
    // field.
    QFormLayout::ItemRole role = cell[3] > 1 ? QFormLayout::SpanningRole
        : cell[1] == 0                      ? QFormLayout::LabelRole
                                            : QFormLayout::FieldRole;
    if (form) {
        // A spanning item and a label or field exclude each other in a row, so both directions are
        // tested. The check is needed because QFormLayout::setItem() does not insert into an
        // occupied cell and merely prints a message.
        const bool taken = form->itemAt(cell[0], role) || form->itemAt(cell[0], QFormLayout::SpanningRole)
            || (role == QFormLayout::SpanningRole
                && (form->itemAt(cell[0], QFormLayout::LabelRole) || form->itemAt(cell[0], QFormLayout::FieldRole)));
        if (taken || cell[1] > 1 || (cell[3] > 1 && cell[1] != 0))
            return fail(index, taken ? u"the form cell is taken already"_s : u"a form has two columns"_s);
    }

    // Owns the content until the layout takes it, so that leaving early does not leak it.
    std::unique_ptr<QLayoutItem> item;
    switch (node(content).tag) {
    case Tag::Widget: {
        QWidget* widget = nullptr;
        if (!buildWidget(content, parentWidget, &widget))
            return false;
        item = std::make_unique<QWidgetItemV2>(widget);
        item->setAlignment(alignment);
        // Items are handed over by addItem(), which does not do what addWidget() does for the
        // widget itself, such as giving it the layout's parent; this makes up for it.
        LayoutAccess::adoptWidget(layout, widget);
        break;
    }
    case Tag::Spacer:
        item.reset(buildSpacer(content));
        if (!item)
            return false;
        break;
    case Tag::Layout: {
        QLayout* child = buildLayout(content, layout, parentWidget);
        if (!child)
            return false;
        // A layout is itself a layout item, so the nested layout can be held and added like the
        // others.
        item.reset(child);
        LayoutAccess::adoptLayout(layout, child);
        break;
    }
    default:
        return fail(content, u"not a layout item"_s);
    }
    // Read beforehand, because in the call below release() may run first and leave the pointer
    // empty.
    const Qt::Alignment itemAlignment = item->alignment();
    if (grid)
        grid->addItem(item.release(), cell[0], cell[1], cell[2], cell[3], itemAlignment);
    else if (form)
        form->setItem(cell[0], role, item.release());
    else
        layout->addItem(item.release());
    return true;
}

// Makes a spacer that the caller owns, or returns null after a failure. Without properties it is
// horizontal, of no size, and expands.
QSpacerItem* Builder::buildSpacer(int index)
{
    QSize size(0, 0);
    int sizeType = QSizePolicy::Expanding;
    int orientation = Qt::Horizontal;
    QVarLengthArray<int, 16> list;
    if (!properties(index, &list))
        return nullptr;
    for (int property : std::as_const(list)) {
        const QString name = node(property).attribute("name"_L1);
        const int value = valueOf(property);
        if (value < 0)
            return nullptr;
        const Tag kind = node(value).tag;
        if (name == "sizeHint"_L1 && kind == Tag::Size) {
            QVariant converted;
            if (!toVariant(value, QMetaProperty(), &converted))
                return nullptr;
            size = converted.toSize();
        } else if (name == "sizeType"_L1 && kind == Tag::Enum) {
            // The scope is dropped before the lookup, so "QSizePolicy::Fixed" and "Fixed" are both
            // accepted.
            if (!enumValue(value, QMetaEnum::fromType<QSizePolicy::Policy>(), false, &sizeType))
                return nullptr;
        } else if (name == "orientation"_L1 && kind == Tag::Enum) {
            if (!enumValue(value, QMetaEnum::fromType<Qt::Orientation>(), false, &orientation))
                return nullptr;
        } else {
            fail(property, u"a spacer has an orientation, a sizeType (<enum>s) and a sizeHint (a <size>) only"_s);
            return nullptr;
        }
    }
    const auto policy = QSizePolicy::Policy(sizeType);
    // The size type applies along the orientation, and the other direction gets Minimum. A
    // vertical spacer of 20 by 40 with Fixed is at least 20 wide and exactly 40 high.
    if (orientation == Qt::Vertical)
        return new QSpacerItem(size.width(), size.height(), QSizePolicy::Minimum, policy);
    return new QSpacerItem(size.width(), size.height(), policy, QSizePolicy::Minimum);
}

// Runs after the whole tree is built, because a label may name a widget that comes later in the
// file.
bool Builder::applyBuddies()
{
    for (const Buddy& buddy : std::as_const(buddies_)) {
        // The first in the order in which Qt's loader looks.
        const QList<QWidget*> widgets = root_->findChildren<QWidget*>(buddy.name);
        if (widgets.isEmpty())
            return fail(buddy.node, u"there is no widget named \"%1\" to be the buddy"_s.arg(buddy.name));
        buddy.label->setBuddy(widgets.first());
    }
    return true;
}

} // namespace

NibReader::NibReader(const Factories& factories) : factories_(factories) {}

// Parses and builds in one go. The result belongs to parent if it was given one; otherwise the
// caller has to delete it.
QWidget* NibReader::read(const QByteArray& data, const QString& directory, QWidget* parent)
{
    // A reader can be used again, and the message of an earlier read must not outlast it.
    error_.clear();
    std::vector<Node> nodes;
    if (!parse(data, &nodes, &error_))
        return nullptr;
    // The builder refers to nodes and must not outlive this call. The path is made absolute
    // because icons missing from the theme are built from it.
    Builder builder(nodes, factories_, QDir(directory).absolutePath(), parent);
    QWidget* root = builder.build();
    // Empty after a success, so it replaces nothing of value: a parse error has returned already.
    error_ = builder.error;
    return root;
}

} // namespace platform
