#pragma once
// The preview panel's item while nothing is selected in the result grid: the
// "QLPlaceholder" image of the program's resources, titled "No Selection".
// The search window makes one on first need and keeps it until the program
// quits.
#include "quicklook/PreviewPanel.h"

#include <QUrl>

class PLDummyQuickLookItem : public platform::PreviewItem {
public:
    // previewItemURL is the file URL of the "QLPlaceholder" image.
    PLDummyQuickLookItem();

    // "No Selection", looked up in the string table each time.
    QString previewItemTitle() const override;
    QUrl previewItemURL() const override { return previewItemURL_; }
    void setPreviewItemURL(const QUrl& url) { previewItemURL_ = url; }

private:
    QUrl previewItemURL_;
};
