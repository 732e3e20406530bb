#include "appkit/SearchField.h"

#include "appkit/DeferredIcon.h"
#include "appkit/NibLoader.h"
#include "foundation/Bundle.h"
#include "foundation/UserDefaults.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QToolButton>

namespace platform {

namespace {

[[maybe_unused]] const bool registeredWithNibLoader = [] {
    NibLoader::registerWidgetClass<SearchField>(QStringLiteral("SearchField"));
    return true;
}();

// The desktop theme's search icon, else a magnifier drawn in the palette's
// text colour.
QIcon magnifierIcon(const QWidget* field)
{
    QIcon icon = QIcon::fromTheme(QStringLiteral("edit-find"));
    if (!icon.isNull())
        return icon;
    for (const int size : {16, 24, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor colour = field->palette().color(QPalette::PlaceholderText);
        painter.setPen(QPen(colour, size / 10.0 + 0.8, Qt::SolidLine, Qt::RoundCap));
        const qreal r = size * 0.28;
        const QPointF centre(size * 0.42, size * 0.42);
        painter.drawEllipse(centre, r, r);
        painter.drawLine(centre + QPointF(r * 0.72, r * 0.72), QPointF(size * 0.86, size * 0.86));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QStringList normalised(const QStringList& searches, int maximum)
{
    QStringList list;
    for (const QString& search : searches) {
        if (!search.isEmpty() && !list.contains(search))
            list.append(search);
        if (list.size() >= maximum)
            break;
    }
    return list;
}

} // namespace

SearchField::SearchField(QWidget* parent) : QLineEdit(parent)
{
    // The clear button comes when the field has first painted (see
    // paintEvent); the magnifier's icon is looked up when it is first drawn.
    setPlaceholderText(LocalizedString(QStringLiteral("Search")));
    menu_ = new QMenu(this);
    const QPointer<SearchField> field(this);
    magnifier_ = addAction(deferredIcon([field] { return field ? magnifierIcon(field) : QIcon(); }),
                           QLineEdit::LeadingPosition);
    magnifier_->setToolTip(LocalizedString(QStringLiteral("Recent Searches")));
    connect(magnifier_, &QAction::triggered, this, [this] {
        rebuildRecentsMenu();
        menu_->popup(mapToGlobal(rect().bottomLeft()));
    });
    // Connected before any nib wires the field's action, so the list already
    // holds the term when the action runs.
    connect(this, &QLineEdit::returnPressed, this, [this] { noteSearch(text()); });
    nameIconButtons();
}

// The field's icon buttons (recent searches, clear) carry names that a screen
// reader can say.
void SearchField::nameIconButtons()
{
    const QAction* clear = findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction"));
    for (QToolButton* button : findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
        if (button->defaultAction() == magnifier_)
            button->setAccessibleName(magnifier_->toolTip());
        else if (clear && button->defaultAction() == clear)
            button->setAccessibleName(LocalizedString(QStringLiteral("Clear")));
    }
}

SearchField::~SearchField() = default;

void SearchField::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    // The line edit's clear button asks the style for its icon as it is made,
    // which searches the icon theme; a field that has not been on screen yet
    // needs no button, so it is made on the turn of the event loop after the
    // first paint. It shows as soon as the field holds text.
    if (clearButtonMade_)
        return;
    clearButtonMade_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            setClearButtonEnabled(true);
            nameIconButtons();
        },
        Qt::QueuedConnection);
}

void SearchField::setRecentSearches(const QStringList& searches)
{
    const QStringList list = normalised(searches, maximumRecents_);
    if (list == recentSearches_)
        return;
    recentSearches_ = list;
    store();
    Q_EMIT recentSearchesChanged(recentSearches_);
}

void SearchField::setRecentsAutosaveName(const QString& name)
{
    autosaveName_ = name;
    if (name.isEmpty())
        return;
    QStringList stored;
    const QVariantList values = UserDefaults::standardUserDefaults()->arrayForKey(defaultsKey());
    for (const QVariant& value : values)
        stored.append(value.toString());
    recentSearches_ = normalised(stored, maximumRecents_);
    Q_EMIT recentSearchesChanged(recentSearches_);
}

void SearchField::setMaximumRecents(int maximum)
{
    maximumRecents_ = qMax(0, maximum);
    setRecentSearches(recentSearches_);
}

QMenu* SearchField::recentsMenu()
{
    rebuildRecentsMenu();
    return menu_;
}

void SearchField::noteSearch(const QString& text)
{
    if (text.isEmpty())
        return;
    QStringList list = recentSearches_;
    list.removeAll(text);
    list.prepend(text);
    setRecentSearches(list);
}

void SearchField::rebuildRecentsMenu()
{
    menu_->clear();
    if (recentSearches_.isEmpty()) {
        menu_->addAction(LocalizedString(QStringLiteral("No Recent Searches")))->setEnabled(false);
        return;
    }
    menu_->addSection(LocalizedString(QStringLiteral("Recent Searches")));
    for (const QString& search : std::as_const(recentSearches_)) {
        QAction* item = menu_->addAction(search);
        connect(item, &QAction::triggered, this, [this, search] {
            setText(search);
            Q_EMIT returnPressed();
        });
    }
    menu_->addSeparator();
    connect(menu_->addAction(LocalizedString(QStringLiteral("Clear Recent Searches"))), &QAction::triggered, this,
            [this] { setRecentSearches({}); });
}

void SearchField::store() const
{
    if (autosaveName_.isEmpty())
        return;
    QVariantList values;
    for (const QString& search : recentSearches_)
        values.append(search);
    UserDefaults::standardUserDefaults()->setObject(values, defaultsKey());
}

QString SearchField::defaultsKey() const
{
    return QStringLiteral("SearchField Recents ") + autosaveName_;
}

} // namespace platform
