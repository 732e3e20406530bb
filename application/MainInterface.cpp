/*
 * Builds the search window from its interface resource and wires it to the application delegate.
 * The search controller exists before the load because the loader is built on it, and the toolbars
 * have their placeholder actions swapped before any outlet is looked up. After that the
 * controllers receive their outlets and each other, the delegate receives the window and menu
 * items, and only then do the controllers wake. A failed load leaves the result's pointers null.
 */
#include "MainInterface.h"

#include "PelorinAppDelegate.h"
#include "search/PLScopeBarController.h"
#include "search/PLSearchController.h"

#include "appkit/NibLoader.h"
#include "components/ScopeBar.h"
#include "framework/MVMainWindow.h"

#include <QAction>
#include <QToolBar>
#include <QWidgetAction>

using namespace platform;

void MainInterface::embedToolbarViews(QToolBar* toolbar)
{
    // The list is a copy, so inserting and removing actions below does not disturb the loop.
    const auto items = toolbar->actions();
    for (QAction* placeholder : items) {
        const QString viewName = placeholder->property("view").toString();
        if (viewName.isEmpty())
            continue;
        auto* view = toolbar->findChild<QWidget*>(viewName, Qt::FindDirectChildrenOnly);
        if (!view)
            continue;
        auto* item = new QWidgetAction(toolbar);
        item->setDefaultWidget(view);
        item->setObjectName(placeholder->objectName());
        item->setText(placeholder->text());
        item->setToolTip(placeholder->toolTip());
        item->setVisible(placeholder->isVisible());
        // Without "view" on the new item, a second pass over the toolbar skips it instead of
        // wrapping it again.
        for (const QByteArray& name : placeholder->dynamicPropertyNames())
            if (name != "view")
                item->setProperty(name.constData(), placeholder->property(name.constData()));
        // The placeholder marks the position, so it may go only after the insertion.
        toolbar->insertAction(placeholder, item);
        toolbar->removeAction(placeholder);
        delete placeholder;
    }
}

MainInterface MainInterface::load(PelorinAppDelegate* delegate)
{
    MainInterface result;
    MVRegisterNibClasses();
    // Must precede the load, since it registers the grid classes that the resource names; repeated
    // calls return at once.
    PelorinAppDelegate::prepareClass();

    auto* searchController = new PLSearchController(delegate);
    NibLoader nib(searchController);
    QWidget* root = nib.load(QStringLiteral("MainMenu"));
    auto* window = qobject_cast<MVMainWindow*>(root);
    // Covers both a load that gave nothing and a root of another class; the extra message is for
    // the second case, when the loader itself reported no error.
    if (!window) {
        result.errors = nib.errors();
        if (root && result.errors.isEmpty())
            result.errors << QStringLiteral("The main interface resource's window is not an MVMainWindow");
        delete root;
        delete searchController;
        return result;
    }
    const auto toolbars = window->findChildren<QToolBar*>();
    for (QToolBar* toolbar : toolbars)
        embedToolbarViews(toolbar);

    auto* scopeBarController = new PLScopeBarController(searchController);
    scopeBarController->setScopeBar(nib.outlet<ScopeBar>(QStringLiteral("scopeBar")));
    scopeBarController->setSearchController(searchController);
    searchController->connectOutlets(nib);
    searchController->setScopeBarController(scopeBarController);

    delegate->setWindow(window);
    delegate->setSearchController(searchController);
    delegate->setCheckForUpdatesMenuItem(nib.outlet<QAction>(QStringLiteral("checkForUpdatesMenuItem")));
    delegate->setApplyUpdateMenuItem(nib.outlet<QAction>(QStringLiteral("applyUpdateMenuItem")));
    // The progress indication stands in the toolbar while a request runs.
    if (auto* spinnerItem = nib.outlet<QAction>(QStringLiteral("spinnerToolbarItem"))) {
        // The signal tells only of later changes, so the present state is set first.
        spinnerItem->setVisible(searchController->searchInProgress());
        QObject::connect(searchController, &PLSearchController::searchInProgressChanged, spinnerItem,
                         &QAction::setVisible);
    }

    scopeBarController->awakeFromNib();
    searchController->awakeFromNib();

    result.window = window;
    result.searchController = searchController;
    result.scopeBarController = scopeBarController;
    return result;
}
