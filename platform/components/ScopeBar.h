#pragma once
// A scope bar: a strip of labelled groups of toggle buttons, as it stands
// above a list of search results to narrow what is shown.
//
// The bar asks its data source for the groups (label, selection mode, items,
// whether a separator stands before the group) whenever reloadData() runs,
// and reports every change of an item's selected state to its delegate: the
// user's clicks and the program's own setSelected() calls alike.
//
// Selection modes:
//   - MultipleSelection: each item toggles on and off by itself; each change
//     is reported with the item's new state.
//   - RadioSelection: exactly one item is selected once the group has items
//     (after reloadData the first one, unless an item that was selected
//     before the reload still exists). Selecting another item deselects the
//     previous one silently: only the item that becomes selected is reported,
//     with the state true. Clicking the selected item, or setSelected(false)
//     on it, changes nothing.
// reloadData() itself reports nothing: it lays out the groups and keeps the
// states of items that are still there.
//
// When the bar is too narrow for every group's row of buttons, groups give
// way from the last one back: such a group shows, after its label, one
// button naming its selection that opens a menu of the group's items (the
// same choices, with the same rules and reports). The bar's minimum width is
// that of every group folded so; its preferred width that of none.
//
// Data source and delegate are not owned; when they are QObjects, their
// destruction is noticed. Main thread only.
#include "foundation/InterfacePointer.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <vector>

class QAbstractButton;
class QAction;
class QHBoxLayout;
class QLabel;
class QToolButton;

namespace platform {

class ScopeBar;

class ScopeBarDataSource {
public:
    virtual ~ScopeBarDataSource() = default;
    virtual int numberOfGroups(ScopeBar* scopeBar) = 0;
    virtual QStringList itemIdentifiersForGroup(ScopeBar* scopeBar, int group) = 0;
    virtual QString labelForGroup(ScopeBar* scopeBar, int group) = 0;
    // The button title of an item; a null string shows the identifier.
    virtual QString titleOfItem(ScopeBar* scopeBar, const QString& identifier, int group) = 0;
    // 0 radio, 1 multiple (the values of ScopeBar::SelectionMode).
    virtual int selectionModeForGroup(ScopeBar* scopeBar, int group) = 0;
    virtual bool showsSeparatorBeforeGroup(ScopeBar* scopeBar, int group) = 0;
};

class ScopeBarDelegate {
public:
    virtual ~ScopeBarDelegate() = default;
    virtual void didChangeSelection(ScopeBar* scopeBar, bool selected, const QString& identifier, int group) = 0;
};

class ScopeBar : public QWidget {
    Q_OBJECT
public:
    enum SelectionMode { RadioSelection = 0, MultipleSelection = 1 };
    Q_ENUM(SelectionMode)

    explicit ScopeBar(QWidget* parent = nullptr);
    ~ScopeBar() override;

    ScopeBarDataSource* dataSource() const { return dataSource_.get(); }
    void setDataSource(ScopeBarDataSource* dataSource) { dataSource_ = dataSource; }
    ScopeBarDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(ScopeBarDelegate* delegate) { delegate_ = delegate; }

    void reloadData();

    // Sets an item's state as described above; an unknown item or group is
    // ignored (with a warning).
    void setSelected(bool state, const QString& identifier, int group);
    bool isSelected(const QString& identifier, int group) const;
    QStringList selectedItems(int group) const;

    int numberOfGroups() const { return int(groups_.size()); }
    SelectionMode selectionMode(int group) const;
    QString label(int group) const;
    bool hasSeparatorBefore(int group) const;
    QStringList itemIdentifiers(int group) const;
    // The toggle button of an item (tests, accessibility), or null.
    QAbstractButton* buttonForItem(const QString& identifier, int group) const;

    // The button that opens a folded group's menu (tests, accessibility), or
    // null; it is visible only while the group is folded.
    QAbstractButton* menuButtonForGroup(int group) const;
    bool isGroupFolded(int group) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Item {
        QString identifier;
        QString title;
        QAbstractButton* button = nullptr;
        QAction* menuAction = nullptr;   // in the folded group's menu, once made
        bool selected = false;
    };
    struct Group {
        QString label;
        SelectionMode mode = RadioSelection;
        bool separatorBefore = false;
        std::vector<Item> items;
        QLabel* labelWidget = nullptr;
        QWidget* separator = nullptr;
        QToolButton* menuButton = nullptr;
        bool folded = false;
    };

    Item* findItem(const QString& identifier, int group);
    const Item* findItem(const QString& identifier, int group) const;
    void applyState(Group& group, Item& item, bool state);
    void buttonClicked(int group, const QString& identifier, bool checked);
    void changeSelection(int group, const QString& identifier, bool state, bool fromUser);
    void report(bool state, const QString& identifier, int group);
    void clearLayout();
    void addMenuButton(Group& group, int index);
    void addMenu(Group& group, int index);
    void updateMenuButtonText(Group& group);
    int groupWidth(const Group& group, bool folded) const;
    int barWidth(int foldedFromGroup) const;
    void foldToWidth(int width);
    void refold();

    InterfacePointer<ScopeBarDataSource> dataSource_;
    InterfacePointer<ScopeBarDelegate> delegate_;

    std::vector<Group> groups_;
    QHBoxLayout* layout_ = nullptr;
};

} // namespace platform
