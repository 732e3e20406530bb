#include "search/PLSearchSheetController.h"
#include "search/PLSearchController.h"

#include "appkit/NibLoader.h"

#include <QDialog>
#include <QLineEdit>
#include <QWidget>

namespace {

// The controller of the sheet shown last. It is a child of its search
// window's controller, so it goes with it at the latest.
QPointer<PLSearchSheetController> lastSheetController;

} // namespace

PLSearchSheetController::PLSearchSheetController(const QString& windowNibName, PLSearchController* searchController,
                                                 QObject* parent)
    : QObject(parent), searchController_(searchController), windowNibName_(windowNibName)
{
}

PLSearchSheetController::~PLSearchSheetController()
{
    delete window_.data();
}

QWidget* PLSearchSheetController::window(QWidget* parent)
{
    if (window_)
        return window_;
    platform::NibLoader nib(this);
    window_ = nib.load(windowNibName_, parent);
    loadErrors_ = nib.errors();
    if (!window_)
        return nullptr;
    // Escape (and the window's close button) cancel the sheet.
    if (auto* dialog = qobject_cast<QDialog*>(window_.data()))
        connect(dialog, &QDialog::rejected, this, [this] { cancelSheet(nullptr); });
    return window_;
}

void PLSearchSheetController::setSearchText(const QString& searchText)
{
    if (searchText_ == searchText)
        return;
    searchText_ = searchText;
    Q_EMIT searchTextChanged(searchText_);
}

PLSearchSheetController* PLSearchSheetController::searchSheetController()
{
    return lastSheetController;
}

void PLSearchSheetController::runModalSheetForWindow(QWidget* window, PLSearchController* delegate)
{
    // 1. A new controller replaces the one of the last showing.
    if (lastSheetController)
        lastSheetController->deleteLater();
    auto* controller = new PLSearchSheetController(QStringLiteral("PLToolbarSearchSheet"), delegate, delegate);
    lastSheetController = controller;

    // 2. Its window begins as a sheet on the search window: modal to that
    // window only.
    QWidget* sheet = controller->window(window);
    if (!sheet) {
        qWarning().noquote() << "The search sheet cannot be loaded:" << controller->loadErrors().join(u'\n');
        return;
    }
    sheet->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);

    // 3. It shows the search field's current term.
    controller->setSearchText(delegate && delegate->searchField() ? delegate->searchField()->text() : QString());

    // 4. It comes to the front with the keyboard in its field.
    sheet->show();
    sheet->raise();
    sheet->activateWindow();
    if (auto* field = sheet->findChild<QLineEdit*>(QStringLiteral("searchTextField"))) {
        field->setFocus(Qt::ActiveWindowFocusReason);
        field->selectAll();
    }
}

void PLSearchSheetController::commitSheet(QObject* sender)
{
    Q_UNUSED(sender);
    endSheet(0);
    if (searchController_)
        searchController_->performSearch(this);
}

void PLSearchSheetController::cancelSheet(QObject* sender)
{
    Q_UNUSED(sender);
    endSheet(0);
}

void PLSearchSheetController::endSheet(int returnCode)
{
    if (window_ && window_->isVisible())
        sheetDidEnd(window_, returnCode);
}

void PLSearchSheetController::sheetDidEnd(QWidget* sheet, int returnCode)
{
    Q_UNUSED(returnCode);
    if (sheet)
        sheet->hide();
}
