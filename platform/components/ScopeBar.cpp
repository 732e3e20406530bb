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

namespace {
Q_LOGGING_CATEGORY(lcScopeBar, "pelorin.platform.scopebar")
} // namespace

namespace platform {

ScopeBar::ScopeBar(QWidget* parent) : QWidget(parent)
{
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(8, 3, 8, 3);
    layout_->setSpacing(4);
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
    for (Group& group : groups_) {
        discard(group.labelWidget);
        discard(group.separator);
        for (Item& item : group.items) {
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
    for (int g = 0; g < int(groups_.size()); ++g)
        for (const Item& item : groups_[g].items)
            if (item.selected)
                previous[g].insert(item.identifier);
    clearLayout();

    ScopeBarDataSource* source = dataSource();
    const int count = source ? qMax(0, source->numberOfGroups(this)) : 0;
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
            group.labelWidget->setTextFormat(Qt::PlainText);
            QFont bold = group.labelWidget->font();
            bold.setBold(true);
            group.labelWidget->setFont(bold);
            layout_->insertWidget(position++, group.labelWidget);
        }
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
            button->setText(title.isNull() ? identifier : title);
            button->setCheckable(true);
            button->setAutoRaise(true);
            button->setToolButtonStyle(Qt::ToolButtonTextOnly);
            button->setObjectName(QStringLiteral("scope-%1-%2").arg(g).arg(identifier));
            connect(button, &QToolButton::clicked, this,
                    [this, g, identifier](bool checked) { buttonClicked(g, identifier, checked); });
            item.button = button;
            item.selected = previous.value(g).contains(identifier);
            layout_->insertWidget(position++, button);
            group.items.push_back(std::move(item));
        }
        if (group.mode == RadioSelection && !group.items.empty()) {
            // One item, and only one, stays selected.
            auto first = std::find_if(group.items.begin(), group.items.end(), [](const Item& i) { return i.selected; });
            for (Item& item : group.items)
                item.selected = false;
            (first != group.items.end() ? *first : group.items.front()).selected = true;
        }
        for (Item& item : group.items)
            item.button->setChecked(item.selected);
        groups_.push_back(std::move(group));
    }
    updateGeometry();
    update();
}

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

void ScopeBar::applyState(Group&, Item& item, bool state)
{
    item.selected = state;
    if (item.button->isChecked() != state)
        item.button->setChecked(state);
}

void ScopeBar::setSelected(bool state, const QString& identifier, int group)
{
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
            applyState(group, *item, state);
            return;
        }
        applyState(group, *item, state);
        report(state, identifier, g);
        return;
    }
    // Radio: the selected item cannot be turned off; another item takes over.
    if (!state || item->selected) {
        applyState(group, *item, item->selected);
        return;
    }
    for (Item& other : group.items)
        if (&other != item && other.selected)
            applyState(group, other, false);
    applyState(group, *item, true);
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
    painter.drawLine(0, height() - 1, width(), height() - 1);
}

} // namespace platform
