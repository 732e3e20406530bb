#pragma once
// The main interface resource "MainMenu" and the objects that stand behind
// it: the search window (an MVMainWindow with the menu bar, the toolbar, the
// scope bar and the result grid), its controller PLSearchController and the
// scope bar's PLScopeBarController. Interface resources make widgets only,
// so the two controllers are made here, in the order the resource would make
// them: the search controller first (the resource's owner, so that its
// "owner" bindings and actions reach it), then the resource, then the scope
// bar controller; then the outlets are connected and both controllers wake,
// the scope bar's first (every request reads its options).
//
// Toolbar items that hold a view: a QAction of the toolbar whose dynamic
// property "view" names a widget of the toolbar is replaced, in its place
// and under its name, by a QWidgetAction holding that widget (the search
// field, the progress indication, a flexible space).
#include <QString>
#include <QStringList>

class MVMainWindow;
class PelorinAppDelegate;
class PLScopeBarController;
class PLSearchController;
class QToolBar;

namespace platform {
class NibLoader;
}

struct MainInterface {
    MVMainWindow* window = nullptr;                 // owned by the caller
    PLSearchController* searchController = nullptr; // a child of the delegate
    PLScopeBarController* scopeBarController = nullptr;   // a child of the search controller
    QStringList errors;                             // why the load failed

    // Loads the resource for delegate and gives it the window, the search
    // controller and its menu outlets. On failure window is null and nothing
    // is left behind.
    static MainInterface load(PelorinAppDelegate* delegate);

    // Replaces toolbar placeholders by the views they name (see above).
    static void embedToolbarViews(QToolBar* toolbar);
};
