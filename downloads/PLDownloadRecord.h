#pragma once
// The observable state of one download of one conceptual size of one photo.
// The download engine fills it in; the downloads window binds to it.
//
// Every property announces each set through its change signal (also when the
// value stays the same), on the thread that set it. "ended" and
// "completionDisplayString" depend on completed, failed and cancelled: their
// signals follow each change of one of the three, and nothing else.
// Object-valued properties are read and replaced as whole values under the
// record's lock; downloadPath and currentContentLength are plain fields.
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <memory>

#include "foundation/Error.h"
#include "foundation/FileReference.h"
#include "foundation/URLDownload.h"
#include "quellmark/QMPhoto.h"
#include "quellmark/QMTypes.h"

class PLDownloadToDiskOperation;
class PLDownloadRecord;
using PLDownloadRecordPtr = std::shared_ptr<PLDownloadRecord>;

class PLDownloadRecord : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool indeterminate READ indeterminate WRITE setIndeterminate NOTIFY indeterminateChanged)
    Q_PROPERTY(bool completed READ completed WRITE setCompleted NOTIFY completedChanged)
    Q_PROPERTY(bool failed READ failed WRITE setFailed NOTIFY failedChanged)
    Q_PROPERTY(bool cancelled READ cancelled WRITE setCancelled NOTIFY cancelledChanged)
    Q_PROPERTY(bool ended READ ended NOTIFY endedChanged)
    Q_PROPERTY(QString completionDisplayString READ completionDisplayString NOTIFY completionDisplayStringChanged)
    Q_PROPERTY(qint32 size READ size WRITE setSize NOTIFY sizeChanged)
    Q_PROPERTY(QMPhotoPtr photo READ photo WRITE setPhoto NOTIFY photoChanged)
    Q_PROPERTY(QUrl downloadPath READ downloadPath WRITE setDownloadPath NOTIFY downloadPathChanged)
    Q_PROPERTY(platform::Error downloadError READ downloadError WRITE setDownloadError NOTIFY downloadErrorChanged)
    Q_PROPERTY(QImage thumbnail READ thumbnail WRITE setThumbnail NOTIFY thumbnailChanged)
    Q_PROPERTY(qint64 expectedContentLength READ expectedContentLength WRITE setExpectedContentLength NOTIFY expectedContentLengthChanged)
    Q_PROPERTY(quint64 currentContentLength READ currentContentLength WRITE setCurrentContentLength NOTIFY currentContentLengthChanged)

public:
    PLDownloadRecord();
    static PLDownloadRecordPtr create() { return std::make_shared<PLDownloadRecord>(); }
    ~PLDownloadRecord() override;

    // Stores the count and clears indeterminate (at every call, 0 included).
    void setCurrentContentLength(quint64 length);
    // The user's cancel: tells the operation, sets cancelled and lowers the
    // download counter "PLUpdateProfileItem" by one (at every call).
    void cancelDownload();
    // The row's outcome text.
    QString completionDisplayString() const;
    bool ended() const;
    // Stores the URL and renews downloadFileReference (none when no file is
    // there).
    void setDownloadPath(const QUrl& url);
    // Stores the URL only, with no file reference (none kept): for files
    // nobody follows once they move, such as the photo cache's.
    void setDownloadPathWithoutFileReference(const QUrl& url);

    QMPhotoPtr photo() const;
    void setPhoto(const QMPhotoPtr& photo);
    QUrl downloadPath() const { return downloadPath_; }
    std::shared_ptr<platform::FileReference> downloadFileReference() const;
    void setDownloadFileReference(const std::shared_ptr<platform::FileReference>& reference);
    platform::URLResponse response() const;
    void setResponse(const platform::URLResponse& response);
    platform::Error downloadError() const;
    void setDownloadError(const platform::Error& error);
    QImage thumbnail() const;
    void setThumbnail(const QImage& thumbnail);
    // Not owned: none once the operation has gone.
    std::shared_ptr<PLDownloadToDiskOperation> downloadOperation() const;
    void setDownloadOperation(const std::shared_ptr<PLDownloadToDiskOperation>& operation);
    QMConceptualSize size() const { return size_.load(); }
    void setSize(QMConceptualSize size);
    qint64 expectedContentLength() const { return expectedContentLength_.load(); }
    void setExpectedContentLength(qint64 length);
    quint64 currentContentLength() const { return currentContentLength_; }
    bool indeterminate() const { return indeterminate_.load(); }
    void setIndeterminate(bool indeterminate);
    bool completed() const { return completed_.load(); }
    void setCompleted(bool completed);
    bool failed() const { return failed_.load(); }
    void setFailed(bool failed);
    bool cancelled() const { return cancelled_.load(); }
    void setCancelled(bool cancelled);

    // The keys whose changes also change key's value.
    static QStringList keyPathsForValuesAffectingValueForKey(const QString& key);

Q_SIGNALS:
    void indeterminateChanged();
    void completedChanged();
    void failedChanged();
    void cancelledChanged();
    void endedChanged();
    void completionDisplayStringChanged();
    void sizeChanged();
    void photoChanged();
    void downloadPathChanged();
    void downloadFileReferenceChanged();
    void responseChanged();
    void downloadErrorChanged();
    void thumbnailChanged();
    void downloadOperationChanged();
    void expectedContentLengthChanged();
    void currentContentLengthChanged();

private:
    void announceOutcome();

    std::atomic<bool> indeterminate_{true};
    std::atomic<bool> completed_{false};
    std::atomic<bool> failed_{false};
    std::atomic<bool> cancelled_{false};
    std::atomic<QMConceptualSize> size_{0};
    std::atomic<qint64> expectedContentLength_{0};
    quint64 currentContentLength_ = 0;
    QUrl downloadPath_;

    mutable QMutex lock_;
    QMPhotoPtr photo_;
    std::shared_ptr<platform::FileReference> downloadFileReference_;
    platform::URLResponse response_;
    platform::Error downloadError_;
    QImage thumbnail_;
    std::weak_ptr<PLDownloadToDiskOperation> downloadOperation_;
};
