#pragma once
// The search sheet: a small window on the search window, for when the
// toolbar's search field cannot be seen (the toolbar hidden, or showing
// labels only). It shows the search field's current term in a text field
// bound to searchText; Search ends the sheet and hands the term to the search
// window's performSearch, with this controller as the sender (it answers
// stringValue as the search field does); Cancel only ends the sheet.
//
// Each showing makes a new controller and window from the interface resource
// "PLToolbarSearchSheet"; the controller of the sheet shown last is kept
// until the next showing replaces it. Main thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class PLSearchController;
class QWidget;

class PLSearchSheetController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(QString stringValue READ stringValue)

public:
    // A controller for that interface resource, keeping the search window's
    // controller; the window loads on first request.
    PLSearchSheetController(const QString& windowNibName, PLSearchController* searchController,
                            QObject* parent = nullptr);
    ~PLSearchSheetController() override;

    // The sheet's window, loaded on the first call as a window of parent;
    // null when the resource cannot be loaded (loadErrors() says why).
    QWidget* window(QWidget* parent = nullptr);
    QStringList loadErrors() const { return loadErrors_; }

    // What performSearch reads of its sender: the term.
    QString stringValue() const { return searchText(); }

    QString searchText() const { return searchText_; }
    void setSearchText(const QString& searchText);
    PLSearchController* searchController() const { return searchController_; }
    void setSearchController(PLSearchController* searchController) { searchController_ = searchController; }

    // Shows one sheet on window for delegate (the search window's controller).
    static void runModalSheetForWindow(QWidget* window, PLSearchController* delegate);
    // The controller of the sheet shown last, or null.
    static PLSearchSheetController* searchSheetController();

public Q_SLOTS:
    // Search: ends the sheet, then searches for the term.
    void commitSheet(QObject* sender);
    // Cancel (and Escape): ends the sheet; nothing else.
    void cancelSheet(QObject* sender);

Q_SIGNALS:
    void searchTextChanged(const QString& searchText);

private:
    void endSheet(int returnCode);
    // The sheet's end handler: puts the sheet away, whatever the code.
    void sheetDidEnd(QWidget* sheet, int returnCode);

    // Fields, in declared order.
    QString searchText_;
    QPointer<PLSearchController> searchController_;

    QString windowNibName_;
    QPointer<QWidget> window_;
    QStringList loadErrors_;
};
