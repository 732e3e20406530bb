#pragma once
// One row of the downloads window, for one PLDownloadRecord: its title,
// thumbnail (a placeholder without one), progress and status text, a cancel
// button that becomes a reveal button once the download has completed, and
// four action buttons (desktop picture, Keynote, reveal, attribution) that
// fade in while the pointer is over a finished row, or the keyboard is in it.
// The row's context menu copies the photo's page, short and largest-image
// addresses. The view comes from the resource "PLCollectionViewItem".
//
// Nothing in a row moves: the action buttons and the cancel button have
// their own space, kept while they are hidden or transparent, so the title,
// the bar and the status keep their place and every row's bar has the same
// width. Long titles and texts are elided with "…" and shown whole in their
// tooltip. While the download runs, the status is its progress ("1.2 MB of
// 4.0 MB"); once it has ended, the record's outcome text. Failed and
// cancelled rows hide their bar.
#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QWidget>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "downloads/PLDownloadRecord.h"
#include "downloads/PLDraggableImageView.h"

namespace platform { class Alert; class Screen; }

class PLDownloadCollectionViewItem : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString itemTitle READ itemTitle NOTIFY itemTitleChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(QImage dpiIndependentImage READ dpiIndependentImage WRITE setDpiIndependentImage NOTIFY dpiIndependentImageChanged)
public:
    // Loads the view from "PLCollectionViewItem" (viewParent becomes its parent).
    explicit PLDownloadCollectionViewItem(QWidget* viewParent = nullptr);
    ~PLDownloadCollectionViewItem() override;

    QWidget* view() const { return view_; }
    QStringList loadErrors() const { return loadErrors_; }

    PLDownloadRecordPtr representedObject() const { return record_; }
    void setRepresentedObject(const PLDownloadRecordPtr& record);

    QString itemTitle() const;
    // What the status label shows: the progress while the download waits or
    // runs, the record's completionDisplayString once it has ended.
    QString statusText() const;
    // The progress of a download that has not ended: "Waiting…" before any
    // data, then "1.2 MB of 4.0 MB", or the bytes alone when the size is
    // not known.
    static QString progressText(bool indeterminate, quint64 current, qint64 expected);
    QImage dpiIndependentImage() const { return dpiIndependentImage_; }
    void setDpiIndependentImage(const QImage& image);

    // True when the record's file still exists (wherever it was moved to
    // within its volume).
    bool verifyThatRepresentedFilePathStillExists() const;
    // The text "Photo by <user name> - <short URL>".
    QString attributionString() const;

    void setDesktopPictureForScreen(const platform::Screen& screen);
    void alertDidEnd(platform::Alert* alert, qint64 returnCode);

    QAbstractButton* cancelRevealButton() const { return cancelRevealButton_; }
    QLabel* completionLabel() const { return completionLabel_; }
    QAbstractButton* revealDownloadButton() const { return revealDownloadButton_; }
    QAbstractButton* sendToKeynoteButton() const { return sendToKeynoteButton_; }
    QAbstractButton* sendToDesktopButton() const { return sendToDesktopButton_; }
    QAbstractButton* clipAttributionButton() const { return clipAttributionButton_; }
    PLDraggableImageView* imageView() const { return imageView_; }
    QProgressBar* progressIndicator() const { return progressIndicator_; }
    // The four action buttons: desktop picture, Keynote, reveal, attribution.
    QList<QAbstractButton*> actionButtons() const;
    // What Tab visits in the row, left to right: the row, its action
    // buttons, the cancel button.
    QList<QWidget*> tabChain() const;

    static QStringList keyPathsForValuesAffectingValueForKey(const QString& key);

public Q_SLOTS:
    void mouseEntered();
    void mouseExited();
    void cancelDownload(QObject* sender = nullptr);
    void revealDownload(QObject* sender = nullptr);
    void setDesktopPicture(QObject* sender = nullptr);
    void sendToKeynote(QObject* sender = nullptr);
    void copyFlickrPageURL(QObject* sender = nullptr);
    void copyShortFlickrURL(QObject* sender = nullptr);
    void copyFullSizeImageURL(QObject* sender = nullptr);
    void copyAttribution(QObject* sender = nullptr);
    // The cancel button's click: sends its current action.
    void cancelRevealButtonClicked();

Q_SIGNALS:
    void itemTitleChanged();
    void statusTextChanged();
    void dpiIndependentImageChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void recordCompletedChanged();
    void recordCancelledChanged();
    void updateProgress();
    void fadeButton(QAbstractButton* button, qreal to);
    // The keyboard entering or leaving the row counts as the pointer does.
    void focusWithinChanged();
    void paintFocusFrame();

    PLDownloadRecordPtr record_;
    QList<QMetaObject::Connection> recordConnections_;
    QMetaObject::Connection photoTitleConnection_;
    QImage dpiIndependentImage_;
    bool cancelRevealReveals_ = false;
    bool focusWithin_ = false;
    QPointer<QWidget> view_;
    QStringList loadErrors_;
    QPointer<QAbstractButton> cancelRevealButton_;
    QPointer<QLabel> completionLabel_;
    QPointer<QAbstractButton> revealDownloadButton_;
    QPointer<QAbstractButton> sendToKeynoteButton_;
    QPointer<QAbstractButton> sendToDesktopButton_;
    QPointer<QAbstractButton> clipAttributionButton_;
    QPointer<PLDraggableImageView> imageView_;
    QPointer<QProgressBar> progressIndicator_;
    QPointer<QLabel> titleLabel_;
};
