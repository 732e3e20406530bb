#pragma once
// One row of the downloads window, for one PLDownloadRecord: its title,
// thumbnail, progress and status text, a cancel button that becomes a
// reveal button once the download has completed, and four action buttons
// (desktop picture, Keynote, reveal, attribution) that fade in while the
// pointer is over a finished row. The row's context menu copies the photo's
// page, short and largest-image addresses. The view comes from the
// resource "PLCollectionViewItem".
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
    Q_PROPERTY(QString completionDisplayString READ completionDisplayString NOTIFY completionDisplayStringChanged)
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
    QString completionDisplayString() const;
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
    void completionDisplayStringChanged();
    void dpiIndependentImageChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void recordCompletedChanged();
    void recordCancelledChanged();
    void updateProgress();
    void fadeButton(QAbstractButton* button, qreal to);

    PLDownloadRecordPtr record_;
    QList<QMetaObject::Connection> recordConnections_;
    QMetaObject::Connection photoTitleConnection_;
    QImage dpiIndependentImage_;
    bool cancelRevealReveals_ = false;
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
