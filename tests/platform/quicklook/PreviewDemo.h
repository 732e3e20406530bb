#pragma once
// A small photo list that previews its selection in the shared preview panel
// the way a search window does: it takes control of the panel, serves the
// selected files (or one placeholder item when nothing is selected), and
// toggles the panel with the space bar.
#include "quicklook/PreviewPanel.h"

#include <QListWidget>
#include <QStringList>
#include <QWidget>

class PreviewDemoItem : public platform::PreviewItem {
public:
    PreviewDemoItem(const QUrl& url, const QString& title) : url_(url), title_(title) {}
    QUrl previewItemURL() const override { return url_; }
    QString previewItemTitle() const override { return title_; }
    void setPreviewItemURL(const QUrl& url) { url_ = url; }

private:
    QUrl url_;
    QString title_;
};

class PreviewDemoWindow : public QWidget,
                          public platform::PreviewPanelController,
                          public platform::PreviewPanelDataSource {
    Q_OBJECT
public:
    explicit PreviewDemoWindow(const QStringList& files, bool acceptsControl = true, QWidget* parent = nullptr);

    QListWidget* list() const { return list_; }
    void toggleQuickLookPanel();
    void hideQuickLookPanel();

    bool controllingPanel = false;
    int begins = 0;
    int ends = 0;
    bool acceptsControl = true;
    std::shared_ptr<PreviewDemoItem> placeholder;
    std::vector<std::shared_ptr<PreviewDemoItem>> items;

    bool acceptsPreviewPanelControl(platform::PreviewPanel* panel) override;
    void beginPreviewPanelControl(platform::PreviewPanel* panel) override;
    void endPreviewPanelControl(platform::PreviewPanel* panel) override;
    qint64 numberOfPreviewItemsInPreviewPanel(platform::PreviewPanel* panel) override;
    std::shared_ptr<platform::PreviewItem> previewPanelPreviewItemAtIndex(platform::PreviewPanel* panel,
                                                                          qint64 index) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QList<int> selectedRows() const;
    QListWidget* list_;
};
