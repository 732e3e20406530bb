// The search window's menu ticks and whether its toolbar's search field can
// be seen.
#include "search/PLSearchController.h"

#include "appkit/NibLoader.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QToolBar>

void PLSearchController::selectMenuItemWithTag(qint64 tag, QMenu* inMenu)
{
    if (!inMenu)
        return;
    for (QAction* item : inMenu->actions()) {
        if (item->isSeparator())
            continue;
        item->setCheckable(true);
        item->setChecked(false);
    }
    for (QAction* item : inMenu->actions())
        if (!item->isSeparator() && platform::NibLoader::tag(item) == tag) {
            item->setChecked(true);
            break;
        }
}

bool PLSearchController::useSearchSheet() const
{
    if (!searchField_)
        return true;
    QWidget* ancestor = searchField_->parentWidget();
    while (ancestor && !qobject_cast<QToolBar*>(ancestor))
        ancestor = ancestor->parentWidget();
    auto* toolbar = qobject_cast<QToolBar*>(ancestor);
    if (!toolbar)
        return !searchField_->isVisibleTo(searchField_->window());
    return toolbar->isHidden() || toolbar->toolButtonStyle() == Qt::ToolButtonTextOnly;
}

void PLSearchController::focusSearchField(QObject* sender)
{
    showWindow(sender);
    if (!searchField_)
        return;
    searchField_->setFocus(Qt::ShortcutFocusReason);
    searchField_->selectAll();
}
