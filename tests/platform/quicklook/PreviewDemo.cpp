/*
 * Lists files by name and serves the selected ones to the shared preview panel. Space in the list
 * reaches toggleQuickLookPanel() through the event filter, and the panel then calls back to begin
 * or end control. Those callbacks keep controllingPanel in step with the data source, and
 * selection changes reload the panel only while it is set.
 */
#include "PreviewDemo.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <algorithm>

using platform::PreviewPanel;

PreviewDemoWindow::PreviewDemoWindow(const QStringList& files, bool accepts, QWidget* parent)
    : QWidget(parent), acceptsControl(accepts)
{
    setWindowTitle(QStringLiteral("Photos"));
    list_ = new QListWidget(this);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    for (const QString& file : files) {
        const QFileInfo info(file);
        list_->addItem(info.fileName());
        // Items are added in step with the list rows, so a row number is also an index into items.
        items.push_back(std::make_shared<PreviewDemoItem>(QUrl::fromLocalFile(info.absoluteFilePath()),
                                                          info.completeBaseName()));
    }
    placeholder = std::make_shared<PreviewDemoItem>(QUrl(), QStringLiteral("No Selection"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    // Key presses go to the focused list, not to this window, so they have to be caught there.
    list_->installEventFilter(this);
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
        if (controllingPanel)
            PreviewPanel::sharedPreviewPanel()->reloadData();
    });
    resize(320, 360);
}

QList<int> PreviewDemoWindow::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex& index : list_->selectionModel()->selectedIndexes())
        rows.append(index.row());
    // The selection model promises no order; sorted, rows picked as 7 then 2 are served as 2, 7.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void PreviewDemoWindow::toggleQuickLookPanel()
{
    PreviewPanel* panel = PreviewPanel::sharedPreviewPanel();
    if (controllingPanel) {
        panel->orderOut();
        return;
    }
    // Control is settled before showing, so the data source is already set if this window is
    // chosen.
    panel->updateController();
    // A single item leaves the keyboard with the list, so space can close the panel again; several
    // need it in the panel for the arrow keys.
    if (selectedRows().size() < 2)
        panel->orderFront();
    else
        panel->makeKeyAndOrderFront();
}

void PreviewDemoWindow::hideQuickLookPanel()
{
    if (controllingPanel)
        toggleQuickLookPanel();
}

bool PreviewDemoWindow::acceptsPreviewPanelControl(PreviewPanel*)
{
    return acceptsControl;
}

void PreviewDemoWindow::beginPreviewPanelControl(PreviewPanel* panel)
{
    ++begins;
    panel->setDataSource(this);
    controllingPanel = true;
}

void PreviewDemoWindow::endPreviewPanelControl(PreviewPanel* panel)
{
    ++ends;
    controllingPanel = false;
    panel->setDataSource(nullptr);
    panel->setDelegate(nullptr);
}

qint64 PreviewDemoWindow::numberOfPreviewItemsInPreviewPanel(PreviewPanel*)
{
    const qsizetype selected = selectedRows().size();
    // An empty selection still counts as one item, matching the placeholder returned below.
    return selected ? selected : 1;
}

std::shared_ptr<platform::PreviewItem> PreviewDemoWindow::previewPanelPreviewItemAtIndex(PreviewPanel*, qint64 index)
{
    const QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return placeholder;
    // The index counts selected rows: with rows 2 and 7 selected, index 1 gives items[7].
    return items.at(rows.at(index));
}

bool PreviewDemoWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->text() == QLatin1String(" ")) {
            toggleQuickLookPanel();
            // Consuming the key keeps the list from also acting on the space.
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            hideQuickLookPanel();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
