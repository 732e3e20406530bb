/*
 * Shows groups of checkable buttons described by a data source, keeps their selection, and folds
 * groups into menu buttons when the width runs short. reloadData rebuilds the widgets and groups_,
 * whose selected flags are the reference that applyState brings buttons and menu actions in line
 * with. Clicks, menu choices and setSelected all meet in changeSelection, which applies the
 * group's selection mode and then tells the delegate. Folding starts at the last group and works
 * from size hints, so it is redone after a resize, a reload or a selection change that alters a
 * menu button's text.
 */
#include "components/ScopeBar.h"

#include <QDebug>
#include <algorithm>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QSet>
#include <QToolButton>
#include <QLoggingCategory>
#include <QMenu>
#include <QResizeEvent>

namespace {
Q_LOGGING_CATEGORY(lcScopeBar, "pelorin.platform.scopebar")
} // namespace

namespace platform {

ScopeBar::ScopeBar(QWidget* parent) : QWidget(parent)
{
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(8, 3, 8, 3);
    layout_->setSpacing(4);
    // The stretch keeps the buttons to the left: reloadData inserts its widgets at counted
    // positions in front of it.
    layout_->addStretch(1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

ScopeBar::~ScopeBar() = default;

void ScopeBar::clearLayout()
{
    // Later, not now: a delegate may reload from inside a button's click.
    auto discard = [](QWidget* widget) {
        if (widget) {
            widget->hide();
            widget->deleteLater();
        }
    };
    // Label, separator and menu button may be null, which discard accepts. A menu is a child of
    // its menu button and goes with it.
    for (Group& group : groups_) {
        discard(group.labelWidget);
        discard(group.separator);
        discard(group.menuButton);
        for (Item& item : group.items) {
            // The old button lives on until the event loop deletes it; cut off from the bar, it
            // can no longer change the groups that replace it.
            item.button->disconnect(this);
            discard(item.button);
        }
    }
    groups_.clear();
}

void ScopeBar::reloadData()
{
    // States of the items that survive the reload are kept.
    QHash<int, QSet<QString>> previous;
    // Must run before clearLayout empties groups_. The states are kept by group index, so an item
    // that moves to another group starts unselected there.
    for (int g = 0; g < int(groups_.size()); ++g)
        for (const Item& item : groups_[g].items)
            if (item.selected)
                previous[g].insert(item.identifier);
    clearLayout();

    ScopeBarDataSource* source = dataSource();
    // Without a data source, or with a negative count, the bar ends up empty.
    const int count = source ? qMax(0, source->numberOfGroups(this)) : 0;
    // Discarded widgets may still be in the layout, hidden, until they are deleted. Counting from
    // 0 puts the new ones ahead of them.
    int position = 0;
    for (int g = 0; g < count; ++g) {
        Group group;
        group.label = source->labelForGroup(this, g);
        group.mode = source->selectionModeForGroup(this, g) == MultipleSelection ? MultipleSelection : RadioSelection;
        group.separatorBefore = source->showsSeparatorBeforeGroup(this, g);
        if (group.separatorBefore) {
            auto* line = new QFrame(this);
            line->setFrameShape(QFrame::VLine);
            line->setFrameShadow(QFrame::Sunken);
            layout_->insertWidget(position++, line);
            group.separator = line;
        }
        if (!group.label.isEmpty()) {
            group.labelWidget = new QLabel(group.label, this);
            // In the bar's own font, as the buttons: a bold label would be
            // the one text of a window that needs a second face loaded and
            // measured before the window can show (about 2 ms at start-up).
            group.labelWidget->setTextFormat(Qt::PlainText);
            layout_->insertWidget(position++, group.labelWidget);
        }
        // The identifier is the key that findItem searches by, so it must be unique within a
        // group. The same identifier in two groups is fine.
        QSet<QString> seen;
        for (const QString& identifier : source->itemIdentifiersForGroup(this, g)) {
            if (seen.contains(identifier)) {
                qCWarning(lcScopeBar).noquote() << "item" << identifier << "appears twice in group" << g;
                continue;
            }
            seen.insert(identifier);
            Item item;
            item.identifier = identifier;
            auto* button = new QToolButton(this);
            const QString title = source->titleOfItem(this, identifier, g);
            // Only a null title falls back to the identifier; an empty title that is not null is
            // kept.
            item.title = title.isNull() ? identifier : title;
            button->setText(item.title);
            button->setCheckable(true);
            button->setAutoRaise(true);
            button->setToolButtonStyle(Qt::ToolButtonTextOnly);
            button->setObjectName(QStringLiteral("scope-%1-%2").arg(g).arg(identifier));
            // The lambda holds the group index and identifier instead of a pointer to the item,
            // because the item is moved into the group and then into groups_. The lookup happens
            // at the click.
            connect(button, &QToolButton::clicked, this,
                    [this, g, identifier](bool checked) { buttonClicked(g, identifier, checked); });
            item.button = button;
            item.selected = previous.value(g).contains(identifier);
            layout_->insertWidget(position++, button);
            group.items.push_back(std::move(item));
        }
        // The first item still selected wins, and with none the first item of the group is taken:
        // if b and c were selected in a group that is now radio, b stays. The search has to come
        // before the flags are cleared. The delegate is not told of this choice.
        if (group.mode == RadioSelection && !group.items.empty()) {
            // One item, and only one, stays selected.
            auto first = std::find_if(group.items.begin(), group.items.end(), [](const Item& i) { return i.selected; });
            for (Item& item : group.items)
                item.selected = false;
            (first != group.items.end() ? *first : group.items.front()).selected = true;
        }
        // setChecked does not emit clicked, so restoring the states does not come back through
        // buttonClicked.
        for (Item& item : group.items)
            item.button->setChecked(item.selected);
        // A group without items gets no menu button and therefore never folds.
        if (!group.items.empty()) {
            addMenuButton(group, g);
            layout_->insertWidget(position++, group.menuButton);
        }
        groups_.push_back(std::move(group));
    }
    // Waits until all groups are in place, since the folding depends on their total width.
    refold();
    updateGeometry();
    update();
}

// The folded form of a group: one button naming the selection, opening a
// menu of the group's items.
void ScopeBar::addMenuButton(Group& group, int index)
{
    auto* button = new QToolButton(this);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setObjectName(QStringLiteral("scope-%1-menu").arg(index));
    QString name = group.label.trimmed();
    // A label such as "Kind:" is announced as "Kind".
    if (name.endsWith(u':'))
        name.chop(1);
    button->setAccessibleName(name);
    // A child that is not hidden explicitly would appear together with the bar. foldToWidth also
    // reads this hidden state.
    button->hide();
    group.menuButton = button;
    updateMenuButtonText(group);
}

// The menu of a folded group is made the first time the group folds: most
// windows start wide enough to show every item.
void ScopeBar::addMenu(Group& group, int index)
{
    // One menu per button: once it exists, applyState keeps its check marks current, and a reload
    // discards it with the button.
    if (!group.menuButton || group.menuButton->menu())
        return;
    auto* menu = new QMenu(group.menuButton);
    for (Item& item : group.items) {
        // A single ampersand would mark a shortcut key, so "Black & White" is passed as "Black &&
        // White" to show one.
        QAction* action = menu->addAction(QString(item.title).replace(u'&', QStringLiteral("&&")));
        action->setCheckable(true);
        action->setChecked(item.selected);
        const QString identifier = item.identifier;
        connect(action, &QAction::triggered, this,
                [this, index, identifier](bool checked) { changeSelection(index, identifier, checked, true); });
        item.menuAction = action;
    }
    group.menuButton->setMenu(menu);
}

void ScopeBar::updateMenuButtonText(Group& group)
{
    if (!group.menuButton)
        return;
    QStringList titles;
    for (const Item& item : group.items)
        if (item.selected)
            titles.append(item.title);
    // A dash stands for an empty selection, which a multiple-selection group can have, so the
    // button is never blank for lack of one.
    const QString text = titles.isEmpty() ? QStringLiteral("\u2014") : titles.join(QStringLiteral(", "));
    const QFontMetrics metrics = group.menuButton->fontMetrics();
    // The text is limited to about 24 average characters, so a long selection cannot widen the
    // folded group without bound. Ampersands are doubled only after this, so that they are neither
    // measured twice nor cut in half. The full text goes into the tooltip when something was cut.
    const QString shown = metrics.elidedText(text, Qt::ElideRight, metrics.averageCharWidth() * 24);
    group.menuButton->setText(QString(shown).replace(u'&', QStringLiteral("&&")));
    group.menuButton->setToolTip(shown == text ? QString() : text);
}

// The width a group takes, folded or not, with the spacing before each of
// its widgets.
int ScopeBar::groupWidth(const Group& group, bool folded) const
{
    const int spacing = layout_->spacing();
    // Size hints are used and not actual widths, because one of the two forms is hidden while both
    // must be measurable. qMax guards against the -1 of an invalid hint. With a spacing of 4, two
    // buttons of 50 and 60 count as 54 + 64 = 118.
    auto widthOf = [spacing](const QWidget* widget) { return widget ? qMax(0, widget->sizeHint().width()) + spacing : 0; };
    int width = widthOf(group.separator) + widthOf(group.labelWidget);
    if (folded) {
        width += widthOf(group.menuButton);
    } else {
        for (const Item& item : group.items)
            width += widthOf(item.button);
    }
    return width;
}

// The bar's width with the groups from foldedFromGroup on folded.
int ScopeBar::barWidth(int foldedFromGroup) const
{
    // Passing the number of groups gives the fully unfolded width, passing 0 the narrowest one. A
    // group without a menu button is counted unfolded either way.
    const QMargins margins = layout_->contentsMargins();
    int width = margins.left() + margins.right();
    for (int g = 0; g < int(groups_.size()); ++g)
        width += groupWidth(groups_[g], g >= foldedFromGroup && groups_[g].menuButton);
    return width;
}

void ScopeBar::foldToWidth(int width)
{
    // Folds as few groups as possible, from the end. With margins of 16 and three groups that take
    // 100 unfolded and 40 folded, a width of 260 is tried as 316, then 256, so only the last group
    // folds. If even the fully folded bar is too wide, the loop ends at 0 and everything that can
    // fold does.
    int foldedFrom = int(groups_.size());
    while (foldedFrom > 0 && barWidth(foldedFrom) > width)
        --foldedFrom;
    for (int g = 0; g < int(groups_.size()); ++g) {
        Group& group = groups_[g];
        const bool folded = g >= foldedFrom && group.menuButton;
        // Skips a group whose flag and menu button visibility both match already, so repeated
        // calls during a resize change nothing needlessly.
        if (folded == group.folded && (!group.menuButton || group.menuButton->isHidden() == !folded))
            continue;
        group.folded = folded;
        // Hide first, then show: the bar never asks for the room of both.
        if (folded) {
            addMenu(group, g);
            for (Item& item : group.items)
                item.button->hide();
            group.menuButton->show();
        } else {
            if (group.menuButton)
                group.menuButton->hide();
            for (Item& item : group.items)
                item.button->show();
        }
    }
}

// A bar that has not been given its width yet folds when it gets it (its
// resize event), not at the default width of a widget never laid out.
void ScopeBar::refold()
{
    if (isVisible() || testAttribute(Qt::WA_Resized))
        foldToWidth(width());
}

void ScopeBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    foldToWidth(event->size().width());
}

QAbstractButton* ScopeBar::menuButtonForGroup(int group) const
{
    return group >= 0 && group < int(groups_.size()) ? groups_[group].menuButton : nullptr;
}

bool ScopeBar::isGroupFolded(int group) const
{
    return group >= 0 && group < int(groups_.size()) && groups_[group].folded;
}

// The pointer is good only until the next reloadData, which clears and refills groups_.
ScopeBar::Item* ScopeBar::findItem(const QString& identifier, int group)
{
    if (group < 0 || group >= int(groups_.size()))
        return nullptr;
    for (Item& item : groups_[group].items)
        if (item.identifier == identifier)
            return &item;
    return nullptr;
}

const ScopeBar::Item* ScopeBar::findItem(const QString& identifier, int group) const
{
    return const_cast<ScopeBar*>(this)->findItem(identifier, group);
}

// Sets the flag first and then corrects whichever widget disagrees. The widgets are compared on
// their own, because a click has already toggled its button before the flag changes. setChecked
// emits neither clicked nor triggered, so this does not lead back into changeSelection.
void ScopeBar::applyState(Group& group, Item& item, bool state)
{
    const bool changed = item.selected != state;
    item.selected = state;
    if (item.button->isChecked() != state)
        item.button->setChecked(state);
    if (item.menuAction && item.menuAction->isChecked() != state)
        item.menuAction->setChecked(state);
    // The menu button names the selection, so its width may have changed and another set of groups
    // may now fit.
    if (changed && group.menuButton) {
        updateMenuButtonText(group);
        refold();
    }
}

void ScopeBar::setSelected(bool state, const QString& identifier, int group)
{
    // An unknown item is logged here, whereas changeSelection ignores one silently.
    if (!findItem(identifier, group)) {
        qCWarning(lcScopeBar).noquote() << "no item" << identifier << "in group" << group;
        return;
    }
    changeSelection(group, identifier, state, false);
}

void ScopeBar::buttonClicked(int group, const QString& identifier, bool checked)
{
    changeSelection(group, identifier, checked, true);
}

void ScopeBar::changeSelection(int g, const QString& identifier, bool state, bool fromUser)
{
    Item* item = findItem(identifier, g);
    if (!item)
        return;
    Group& group = groups_[g];
    if (group.mode == MultipleSelection) {
        if (item->selected == state) {
            // The flag is right already, but a button or menu action may still differ from it and
            // is put back.
            applyState(group, *item, state);
            return;
        }
        applyState(group, *item, state);
        report(state, identifier, g);
        return;
    }
    // Radio: the selected item cannot be turned off; another item takes over.
    if (!state || item->selected) {
        // Clicking the selected button makes Qt uncheck it and arrives here with state false;
        // passing the item's own flag checks it again. Turning off an item that is not selected
        // ends here too, without a report.
        applyState(group, *item, item->selected);
        return;
    }
    // The old item goes off before the new one comes on, so for a moment none is selected. The
    // delegate hears only of the new item, and only after both steps.
    for (Item& other : group.items)
        if (&other != item && other.selected)
            applyState(group, other, false);
    applyState(group, *item, true);
    // Comes last because the delegate may call reloadData, after which group and item no longer
    // refer to anything valid.
    report(true, identifier, g);
}

void ScopeBar::report(bool state, const QString& identifier, int group)
{
    if (ScopeBarDelegate* delegate = this->delegate())
        delegate->didChangeSelection(this, state, identifier, group);
}

bool ScopeBar::isSelected(const QString& identifier, int group) const
{
    const Item* item = findItem(identifier, group);
    return item && item->selected;
}

QStringList ScopeBar::selectedItems(int group) const
{
    QStringList selected;
    if (group >= 0 && group < int(groups_.size()))
        for (const Item& item : groups_[group].items)
            if (item.selected)
                selected.append(item.identifier);
    return selected;
}

ScopeBar::SelectionMode ScopeBar::selectionMode(int group) const
{
    // An index out of range answers RadioSelection, so this result does not prove that the group
    // exists.
    return group >= 0 && group < int(groups_.size()) ? groups_[group].mode : RadioSelection;
}

QString ScopeBar::label(int group) const
{
    return group >= 0 && group < int(groups_.size()) ? groups_[group].label : QString();
}

bool ScopeBar::hasSeparatorBefore(int group) const
{
    return group >= 0 && group < int(groups_.size()) && groups_[group].separatorBefore;
}

QStringList ScopeBar::itemIdentifiers(int group) const
{
    QStringList identifiers;
    if (group >= 0 && group < int(groups_.size()))
        for (const Item& item : groups_[group].items)
            identifiers.append(item.identifier);
    return identifiers;
}

QAbstractButton* ScopeBar::buttonForItem(const QString& identifier, int group) const
{
    const Item* item = findItem(identifier, group);
    return item ? item->button : nullptr;
}

QSize ScopeBar::sizeHint() const
{
    QSize hint = QWidget::sizeHint();
    hint.setHeight(qMax(hint.height(), 25));
    // The unfolded width is asked for whatever is folded now; otherwise a folded bar would ask for
    // too little room to unfold again.
    hint.setWidth(barWidth(int(groups_.size())));
    return hint;
}

QSize ScopeBar::minimumSizeHint() const
{
    QSize hint = QWidget::minimumSizeHint();
    hint.setHeight(qMax(hint.height(), 25));
    // The width with all foldable groups folded. The layout's own minimum would count the buttons
    // currently shown and could keep the bar from shrinking far enough to fold them.
    hint.setWidth(barWidth(0));
    return hint;
}

void ScopeBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QLinearGradient gradient(0, 0, 0, height());
    const QColor base = palette().color(QPalette::Window);
    gradient.setColorAt(0, base.lighter(106));
    gradient.setColorAt(1, base.darker(106));
    painter.fillRect(rect(), gradient);
    painter.setPen(palette().color(QPalette::Mid));
    // The last pixel row is height() - 1: in a bar 25 high the line lies at 24, drawn over the
    // gradient.
    painter.drawLine(0, height() - 1, width(), height() - 1);
}

} // namespace platform
