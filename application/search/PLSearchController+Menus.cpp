// The search window's menu items and toolbar items: which are enabled and
// ticked, the text/tags scope, the grid's title and subtitle fields, the
// downloadable-only filter, the toolbar's search item with its menu form and
// the search sheet, and the toolbar's visibility and display mode.
#include "search/PLSearchController.h"
#include "search/PLSearchSheetController.h"

#include "appkit/NibLoader.h"
#include "foundation/Bundle.h"
#include "foundation/UserDefaults.h"

#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QToolBar>

using platform::NibLoader;
using platform::UserDefaults;

namespace {

const QString PLTextSearchScopePreferenceKey = QStringLiteral("PLTextSearchScopePreferenceKey");
const QString PLBrowserItemTitleDataField = QStringLiteral("PLBrowserItemTitleDataField");
const QString PLBrowserItemSubtitleDataField = QStringLiteral("PLBrowserItemSubtitleDataField");
const QString PLShowDownloadableImagesOnlyPreferenceKey = QStringLiteral("PLShowDownloadableImagesOnlyPreferenceKey");
// The toolbar as the user left it: shown or not, and its display mode.
const QString PLToolbarShownKey = QStringLiteral("PLToolbarShown");
const QString PLToolbarDisplayModeKey = QStringLiteral("PLToolbarDisplayMode");

// Display modes of the toolbar (the tags of their menu items).
enum ToolbarDisplayMode { DisplayModeDefault = 0, DisplayModeIconAndLabel = 1, DisplayModeIconOnly = 2,
                          DisplayModeLabelOnly = 3 };

const QString PLSearchToolbarItemIdentifier = QStringLiteral("PLSearchToolbarItem");
const QString PLLoadMoreToolbarItemIdentifier = QStringLiteral("PLLoadMoreToolbarItem");

QString identifierOf(const QAction* item)
{
    return item ? item->property("identifier").toString() : QString();
}

int displayModeOf(const QToolBar* toolbar)
{
    switch (toolbar->toolButtonStyle()) {
    case Qt::ToolButtonIconOnly:
        return DisplayModeIconOnly;
    case Qt::ToolButtonTextOnly:
        return DisplayModeLabelOnly;
    default:
        return DisplayModeIconAndLabel;
    }
}

} // namespace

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
        if (!item->isSeparator() && NibLoader::tag(item) == tag) {
            item->setChecked(true);
            break;
        }
}

// --- The search toolbar item ---------------------------------------------------

QToolBar* PLSearchController::searchToolbar() const
{
    if (searchToolbarItem_)
        for (QObject* widget : searchToolbarItem_->associatedObjects())
            if (auto* toolbar = qobject_cast<QToolBar*>(widget))
                return toolbar;
    QWidget* ancestor = searchField_ ? searchField_->parentWidget() : nullptr;
    while (ancestor && !qobject_cast<QToolBar*>(ancestor))
        ancestor = ancestor->parentWidget();
    return qobject_cast<QToolBar*>(ancestor);
}

void PLSearchController::completeToolbarSetup()
{
    QToolBar* toolbar = searchToolbar();
    if (!searchMenuFormItem_) {
        // The menu form of the search item: what stands for it where the
        // field cannot (the toolbar in text-only mode). It has no fixed
        // target, so it reaches the window's controller through the chain.
        QObject* owner = toolbar ? static_cast<QObject*>(toolbar) : this;
        auto* item = new QAction(platform::LocalizedString(QStringLiteral("Search")), owner);
        item->setObjectName(QStringLiteral("searchMenuFormItem"));
        item->setProperty("action", QStringLiteral("runSearchSheetForToolbar:"));
        item->setVisible(false);
        connect(item, &QAction::triggered, item, [item] { NibLoader::sendAction(item); });
        searchMenuFormItem_ = item;
        if (searchToolbarItem_)
            searchToolbarItem_->setProperty("menuFormRepresentation", QVariant::fromValue<QObject*>(item));
        if (toolbar && searchToolbarItem_ && toolbar->actions().contains(searchToolbarItem_.data())) {
            const QList<QAction*> items = toolbar->actions();
            const qsizetype at = items.indexOf(searchToolbarItem_.data());
            toolbar->insertAction(at + 1 < items.size() ? items.at(at + 1) : nullptr, item);
        }
    }
    if (!toolbar)
        return;

    // The toolbar's own context menu offers the same choices as View >
    // Toolbar, so a hidden toolbar and every display mode stay reachable.
    toolbar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(toolbar, &QToolBar::customContextMenuRequested, this, &PLSearchController::showToolbarContextMenu,
            Qt::UniqueConnection);
    // Qt's own toolbar toggle (the window's default context menu) is kept too.
    connect(toolbar->toggleViewAction(), &QAction::triggered, this, [this] {
        saveToolbarState();
        updateToolbarMenuItems();
    });
    if (imageBrowser_)
        connect(imageBrowser_, &platform::ImageBrowserView::selectionDidChange, this,
                &PLSearchController::validateToolbarItems, Qt::UniqueConnection);

    UserDefaults* defaults = UserDefaults::standardUserDefaults();
    const QVariant shown = defaults->objectForKey(PLToolbarShownKey);
    const qint64 mode = defaults->integerForKey(PLToolbarDisplayModeKey);
    const bool knownMode = mode >= DisplayModeIconAndLabel && mode <= DisplayModeLabelOnly;
    applyToolbarState(shown.isValid() ? shown.toBool() : toolbar->isVisibleTo(toolbar->window()),
                      knownMode ? int(mode) : displayModeOf(toolbar));
    validateToolbarItems();
}

bool PLSearchController::validateToolbarItem(QAction* item) const
{
    const QString identifier = identifierOf(item);
    if (identifier == PLSearchToolbarItemIdentifier || identifier == PLLoadMoreToolbarItemIdentifier)
        return true;
    return imageBrowser_ && !imageBrowser_->selectionIndexes().isEmpty();
}

// Toolbar items that perform a command (not the views, nor the menu form,
// which always serve) follow validateToolbarItem whenever the selection
// changes.
void PLSearchController::validateToolbarItems()
{
    QToolBar* toolbar = searchToolbar();
    if (!toolbar)
        return;
    for (QAction* item : toolbar->actions()) {
        if (item->isSeparator() || item == searchMenuFormItem_ || NibLoader::actionName(item).isEmpty())
            continue;
        item->setEnabled(validateToolbarItem(item));
    }
}

bool PLSearchController::useSearchSheet() const
{
    if (!searchField_)
        return true;
    QToolBar* toolbar = searchToolbar();
    if (!toolbar)
        return !window_ || !searchField_->isVisibleTo(window_);
    // A toolbar of a window not shown yet counts as what it will be.
    QWidget* window = toolbar->window();
    if (toolbar != window && !toolbar->isVisibleTo(window))
        return true;
    return toolbar->toolButtonStyle() == Qt::ToolButtonTextOnly;
}

void PLSearchController::runSearchSheetForToolbar(QObject* sender)
{
    Q_UNUSED(sender);
    PLSearchSheetController::runModalSheetForWindow(window_, this);
}

void PLSearchController::focusSearchField(QObject* sender)
{
    showWindow(sender);
    if (useSearchSheet()) {
        runSearchSheetForToolbar(sender);
        return;
    }
    if (!searchField_)
        return;
    searchField_->setFocus(Qt::ShortcutFocusReason);
    searchField_->selectAll();
}

// --- Menu items ------------------------------------------------------------------

bool PLSearchController::validateMenuItem(QAction* item)
{
    if (!item)
        return false;
    const auto setState = [item](bool on) {
        item->setCheckable(true);
        item->setChecked(on);
    };
    switch (NibLoader::tag(item)) {
    case 1000:
    case 1001:
    case 1002:
    case 1005:
        return canCopyHTMLBlock();
    case 1003:
    case 1007:
        return imageBrowser_ && !imageBrowser_->selectionIndexes().isEmpty();
    case 1004:
        return true;
    case 1006:
        setState(showDownloadableImagesOnly());
        return true;
    case PLTextSearchScopeText:
    case PLTextSearchScopeTags:
        setState(textSearchScope() == NibLoader::tag(item));
        return true;
    default:
        return true;
    }
}

void PLSearchController::setTextSearchScopeFromMenu(QAction* menuItem)
{
    if (!menuItem)
        return;
    const int scope = NibLoader::tag(menuItem);
    setTextSearchScope(scope);
    UserDefaults::standardUserDefaults()->setInteger(scope, PLTextSearchScopePreferenceKey);
    // The triggered item toggled itself: both scope items show the new
    // scope now.
    if (window_)
        for (QAction* item : window_->findChildren<QAction*>())
            if (NibLoader::actionName(item) == NibLoader::actionName(menuItem))
                validateMenuItem(item);
    validateMenuItem(menuItem);
    refreshSearchMaintainingScrollPosition(false, true);
}

// The item's tag is the data-field code stored under key; only it is ticked
// in its submenu. The browser items read the setting whenever the grid asks
// them, so the reload shows the new field.
void PLSearchController::setBrowserItemTitleField(QAction* menuItem)
{
    setBrowserItemField(menuItem, PLBrowserItemTitleDataField, browserTitleSubmenu_);
}

void PLSearchController::setBrowserItemSubtitleField(QAction* menuItem)
{
    setBrowserItemField(menuItem, PLBrowserItemSubtitleDataField, browserSubtitleSubmenu_);
}

void PLSearchController::setBrowserItemField(QAction* menuItem, const QString& key, QMenu* submenu)
{
    if (!menuItem)
        return;
    UserDefaults::standardUserDefaults()->setInteger(NibLoader::tag(menuItem), key);
    selectMenuItemWithTag(NibLoader::tag(menuItem), submenu);
    scheduleBrowserRefresh();
}

void PLSearchController::toggleDownloadableOnly(QObject* sender)
{
    setShowDownloadableImagesOnly(!showDownloadableImagesOnly());
    UserDefaults::standardUserDefaults()->setBool(showDownloadableImagesOnly(),
                                                  PLShowDownloadableImagesOnlyPreferenceKey);
    if (auto* item = qobject_cast<QAction*>(sender))
        validateMenuItem(item);
    filterSearch();
}

// --- The toolbar's visibility and display mode -----------------------------------

void PLSearchController::toggleToolbarShown(QObject* sender)
{
    Q_UNUSED(sender);
    QToolBar* toolbar = searchToolbar();
    if (!toolbar)
        return;
    applyToolbarState(!toolbar->isVisibleTo(toolbar->window()), displayModeOf(toolbar));
    saveToolbarState();
}

void PLSearchController::setToolbarDisplayModeFromMenu(QAction* menuItem)
{
    QToolBar* toolbar = searchToolbar();
    const int mode = menuItem ? NibLoader::tag(menuItem) : 0;
    if (!toolbar || mode < DisplayModeIconAndLabel || mode > DisplayModeLabelOnly)
        return;
    applyToolbarState(toolbar->isVisibleTo(toolbar->window()), mode);
    saveToolbarState();
}

void PLSearchController::saveToolbarState() const
{
    QToolBar* toolbar = searchToolbar();
    if (!toolbar)
        return;
    UserDefaults* defaults = UserDefaults::standardUserDefaults();
    defaults->setBool(toolbar->isVisibleTo(toolbar->window()), PLToolbarShownKey);
    defaults->setInteger(displayModeOf(toolbar), PLToolbarDisplayModeKey);
}

void PLSearchController::applyToolbarState(bool shown, int displayMode)
{
    QToolBar* toolbar = searchToolbar();
    if (!toolbar)
        return;
    switch (displayMode) {
    case DisplayModeIconOnly:
        toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
        break;
    case DisplayModeLabelOnly:
        toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
        break;
    default:
        toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        break;
    }
    // In text-only mode the search item shows as its menu form.
    const bool labelsOnly = displayMode == DisplayModeLabelOnly;
    if (searchToolbarItem_)
        searchToolbarItem_->setVisible(!labelsOnly);
    if (searchMenuFormItem_)
        searchMenuFormItem_->setVisible(labelsOnly);
    toolbar->setVisible(shown);
    updateToolbarMenuItems();
}

// The View menu's toolbar items (and the toolbar's context menu, which holds
// the same items) show the toolbar's state.
void PLSearchController::updateToolbarMenuItems()
{
    QToolBar* toolbar = searchToolbar();
    if (!toolbar || !window_)
        return;
    const bool shown = toolbar->isVisibleTo(toolbar->window());
    const int mode = displayModeOf(toolbar);
    for (QAction* item : window_->findChildren<QAction*>()) {
        const QString action = NibLoader::actionName(item);
        if (action == QLatin1String("toggleToolbarShown")) {
            item->setText(platform::LocalizedString(shown ? QStringLiteral("Hide Toolbar") : QStringLiteral("Show Toolbar")));
        } else if (action == QLatin1String("setToolbarDisplayModeFromMenu")) {
            item->setCheckable(true);
            item->setChecked(NibLoader::tag(item) == mode);
        }
    }
}

void PLSearchController::showToolbarContextMenu(const QPoint& position)
{
    QToolBar* toolbar = searchToolbar();
    if (!toolbar || !window_)
        return;
    if (!toolbarContextMenu_) {
        toolbarContextMenu_ = new QMenu(toolbar);
        toolbarContextMenu_->setObjectName(QStringLiteral("toolbarContextMenu"));
        QList<QAction*> modes;
        QAction* showHide = nullptr;
        for (QAction* item : window_->findChildren<QAction*>()) {
            const QString action = NibLoader::actionName(item);
            if (action == QLatin1String("toggleToolbarShown"))
                showHide = item;
            else if (action == QLatin1String("setToolbarDisplayModeFromMenu"))
                modes.append(item);
        }
        std::sort(modes.begin(), modes.end(),
                  [](QAction* a, QAction* b) { return NibLoader::tag(a) < NibLoader::tag(b); });
        toolbarContextMenu_->addActions(modes);
        if (showHide) {
            toolbarContextMenu_->addSeparator();
            toolbarContextMenu_->addAction(showHide);
        }
        NibLoader::installMenuValidation(toolbarContextMenu_);
    }
    updateToolbarMenuItems();
    toolbarContextMenu_->popup(toolbar->mapToGlobal(position));
}
