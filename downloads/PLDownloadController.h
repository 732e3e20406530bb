#pragma once
// The downloads window's controller and the entry of every user download.
// It keeps the downloads list (newest first, in memory only), runs the
// downloads on a queue of its own and answers the quit-time question of
// whether downloads are still running. Made once at start-up, it first
// removes what downloads of an earlier run that did not end left behind
// (PLDownloadJournal).
//
// The window is loaded from the resource "PLDownloadController" on first
// use (the first download or showWindow) and stays loaded; closing it only
// hides it, as Escape and Ctrl+W do. A failure's sheet is titled with the
// photo's title; several failures show their sheets one after the other.
// Everything here runs on the main thread.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRecursiveMutex>
#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

#include "downloads/PLDownloadRecord.h"
#include "foundation/Operation.h"
#include "quellmark/QMPhoto.h"
#include "quellmark/QMTypes.h"

#include "downloads/PLDownloadCollectionView.h"
namespace platform { class Alert; }

// Called with the finished record after a successful download.
using PLPostDownloadAction = std::function<void(const PLDownloadRecordPtr& record)>;

class PLDownloadController : public QObject {
    Q_OBJECT
public:
    // Settings keys and the quit sheet's context.
    static inline const QString PLQueueLimitsKey = QStringLiteral("PLQueueLimitsKey");
    static inline const QString PLUpdateProfileItem = QStringLiteral("PLUpdateProfileItem");
    static inline const QString PLAlertContextTerminationWarning = QStringLiteral("PLAlertContextTerminationWarning");

    explicit PLDownloadController(QObject* parent = nullptr);
    ~PLDownloadController() override;

    // The downloads queue's width for a "PLQueueLimitsKey" value: 3 gives 5,
    // 1 gives 1, anything else 3.
    static int maxConcurrentDownloadsForQueueLimit(qint64 limit);

    // The window, loaded on the first call; null when the resource cannot
    // be loaded (loadErrors() says why).
    QWidget* window();
    bool isWindowLoaded() const { return !window_.isNull(); }
    QStringList loadErrors() const { return loadErrors_; }

    // Starts a user download and returns at once. thumbnail is the file URL
    // of the grid's cached thumbnail (unreadable: no thumbnail);
    // toDestination a folder path, or empty for the destination setting;
    // postDownloadAction runs once after a successful download.
    void downloadPhoto(const QMPhotoPtr& photo, QMConceptualSize ofSize, const QUrl& thumbnail,
                       const QString& toDestination, PLPostDownloadAction postDownloadAction);

    // True when the downloads queue holds no operation, waiting or running.
    bool canTerminateImmediately() const;
    // Asks, as a sheet on the downloads window, whether to quit while
    // downloads run; the answer goes to the pending quit.
    void presentTerminationSheet();
    void alertDidEnd(platform::Alert* alert, qint64 returnCode, const QString& contextInfo);

    // A snapshot of the downloads list, newest first.
    QList<PLDownloadRecordPtr> downloadRecords() const;
    void setDownloadRecords(const QList<PLDownloadRecordPtr>& records);
    platform::OperationQueue* operationQueue() const { return operationQueue_; }

    PLDownloadCollectionView* collectionView() const { return collectionView_; }
    void setCollectionView(PLDownloadCollectionView* view) { collectionView_ = view; }
    QScrollArea* collectionScrollView() const { return collectionScrollView_; }
    void setCollectionScrollView(QScrollArea* view) { collectionScrollView_ = view; }

public Q_SLOTS:
    // Shows the window (loading it on first use) and makes it the key window.
    void showWindow(QObject* sender = nullptr);
    // Removes every ended download (completed, failed or cancelled) from the
    // list; waiting and running ones stay in their order.
    void clearDownloads(QObject* sender = nullptr);

Q_SIGNALS:
    // The list changed (told while the list's lock is held).
    void downloadRecordsChanged();

private:
    void windowDidLoad();
    void arrangeDownloadRecords();

    mutable QRecursiveMutex lock_;
    QList<PLDownloadRecordPtr> downloadRecords_;
    platform::OperationQueue* operationQueue_ = nullptr;
    QPointer<QWidget> window_;
    QPointer<PLDownloadCollectionView> collectionView_;
    QPointer<QScrollArea> collectionScrollView_;
    QPointer<QWidget> clearButton_;
    QStringList loadErrors_;
};
