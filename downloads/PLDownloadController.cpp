/*
 * Turns a request for a photo into a record and an operation: downloadPhoto builds both, puts the
 * record at the head of the list, and only then queues the operation and shows the window. Each
 * change of the list happens under lock_ and goes the same way, through arrangeDownloadRecords to
 * the rows and then out as downloadRecordsChanged. The window loads late, so a change made before
 * that reaches no rows; windowDidLoad catches up by arranging the whole list once. Quitting looks
 * at the queue and not at the list, and the sheet's answer comes back through alertDidEnd.
 */
#include "downloads/PLDownloadController.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QTimer>
#include <QImage>
#include <QMutexLocker>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include "appkit/Alert.h"
#include "appkit/Application.h"
#include "appkit/NibLoader.h"
#include "appkit/WindowShortcuts.h"
#include "foundation/StringWithFormat.h"
#include "downloads/PLDownloadCollectionView.h"
#include "downloads/PLDownloadJournal.h"
#include "downloads/PLDownloadToDiskOperation.h"
#include "foundation/Bundle.h"
#include "foundation/UserDefaults.h"

using platform::LocalizedString;

Q_LOGGING_CATEGORY(lcDownloadJournal, "pelorin.downloads.journal")

PLDownloadController::PLDownloadController(QObject* parent) : QObject(parent)
{
    downloadRecords_.reserve(10);
    operationQueue_ = new platform::OperationQueue(this);
    operationQueue_->setName(QStringLiteral("Downloads"));
    // The setting is read once, here; nothing in this class follows a later change of it.
    operationQueue_->setMaxConcurrentOperationCount(maxConcurrentDownloadsForQueueLimit(
        platform::UserDefaults::standardUserDefaults()->integerForKey(PLQueueLimitsKey)));
    PLDownloadCollectionView::registerWidgetClasses();
    // What downloads of an earlier run that did not end in order (a crash, a
    // kill, a power cut) left in the user's folders goes before any new
    // download could take a number because of it, and so does a finished
    // download that a power cut kept from reaching the disk whole.
    QStringList incomplete;
    PLDownloadJournal& journal = PLDownloadJournal::sharedJournal();
    // Every path added to incomplete is also in the returned list, so one loop over removed
    // reports both kinds. Journals whose lock another running program holds are skipped, which
    // keeps that program's downloads in place.
    const QStringList removed = journal.cleanUpAfterEarlierRuns(&incomplete);
    // The journal file itself is made ready on the next turn of the event
    // loop (its stretch of room is written and synced on a worker thread):
    // the program makes this controller as it starts, before its search
    // window shows, and no download can start before then.
    QTimer::singleShot(0, this, [] { PLDownloadJournal::sharedJournal().prepare(); });
    for (const QString& path : removed) {
        if (incomplete.contains(path))
            qCWarning(lcDownloadJournal, "removed %s: the download had finished, but the computer stopped before it "
                                         "was written to the disk whole; download it again",
                      qPrintable(path));
        else
            qCInfo(lcDownloadJournal, "removed %s, left by a download that did not end", qPrintable(path));
    }
}

PLDownloadController::~PLDownloadController()
{
    // A widget cannot be the child of a plain QObject, so the window has to be deleted here. The
    // pointer is null when the window was never loaded or is already gone, and deleting null does
    // nothing.
    delete window_.data();
}

int PLDownloadController::maxConcurrentDownloadsForQueueLimit(qint64 limit)
{
    switch (limit) {
    case 3:
        return 5;
    case 1:
        return 1;
    // Takes 2 as well as values no case names, such as 0 or -1, so the queue's width can never
    // become zero.
    default:
        return 3;
    }
}

QWidget* PLDownloadController::window()
{
    // A failed load leaves window_ null, so the next call tries again.
    if (!window_) {
        platform::NibLoader loader(this);
        window_ = loader.load(QStringLiteral("PLDownloadController"));
        loadErrors_ = loader.errors();
        if (!window_)
            return nullptr;
        collectionView_ = loader.outlet<PLDownloadCollectionView>(QStringLiteral("collectionView"));
        collectionScrollView_ = loader.outlet<QScrollArea>(QStringLiteral("collectionScrollView"));
        // Must follow the two outlets: it fills collectionView_ with the records that are already
        // in the list.
        windowDidLoad();
    }
    return window_;
}

void PLDownloadController::windowDidLoad()
{
    // Closing only hides the window: it lives as long as the controller.
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    // Qt then leaves this window out when it decides whether the last window has closed.
    window_->setAttribute(Qt::WA_QuitOnClose, false);
    platform::installCloseShortcuts(window_);
    // Looked up before the rows are arranged, because arranging them links the last row to this
    // button in the Tab order.
    clearButton_ = window_->findChild<QWidget*>(QStringLiteral("clearButton"));
    arrangeDownloadRecords();
}

void PLDownloadController::showWindow(QObject*)
{
    QWidget* w = window();
    if (!w)
        return;
    // The keyboard starts in the list, at the top.
    const QList<QWidget*> rows = collectionView_ ? collectionView_->tabChain() : QList<QWidget*>();
    // Focus that is already in a row stays there when the window is shown again; only no focus, or
    // focus on the clear button, moves to the first row.
    if (!rows.isEmpty() && (!w->focusWidget() || w->focusWidget() == clearButton_))
        rows.first()->setFocus(Qt::OtherFocusReason);
    w->show();
    w->raise();
    w->activateWindow();
}

QList<PLDownloadRecordPtr> PLDownloadController::downloadRecords() const
{
    QMutexLocker locker(&lock_);
    return downloadRecords_;
}

void PLDownloadController::setDownloadRecords(const QList<PLDownloadRecordPtr>& records)
{
    QMutexLocker locker(&lock_);
    downloadRecords_ = records;
    arrangeDownloadRecords();
    // A slot connected directly runs while lock_ is held. The mutex is recursive, so such a slot
    // can call downloadRecords() on this thread without a deadlock.
    Q_EMIT downloadRecordsChanged();
}

// Keeps the list view's rows in step with the list (the lock is held).
void PLDownloadController::arrangeDownloadRecords()
{
    if (!collectionView_)
        return;
    collectionView_->setContent(downloadRecords_);
    // The window's own controls come after the rows.
    const QList<QWidget*> rows = collectionView_->tabChain();
    // Repeated after each change, since the last widget in the chain may now belong to another
    // row.
    if (!rows.isEmpty() && clearButton_)
        QWidget::setTabOrder(rows.last(), clearButton_);
}

void PLDownloadController::downloadPhoto(const QMPhotoPtr& photo, QMConceptualSize ofSize, const QUrl& thumbnail,
                                         const QString& toDestination, PLPostDownloadAction postDownloadAction)
{
    auto record = PLDownloadRecord::create();
    record->setPhoto(photo);
    record->setSize(ofSize);
    if (thumbnail.isLocalFile()) {
        QImage image(thumbnail.toLocalFile());
        if (!image.isNull())
            record->setThumbnail(image);
    }

    // Calling an empty std::function throws, so the wrapper lets callers pass no action.
    PLDownloadCompletionHandler completion = [action = std::move(postDownloadAction)](const PLDownloadRecordPtr& r) {
        if (action)
            action(r);
    };
    // The failure can arrive after the controller has gone; the sheet then gets no window instead
    // of a dangling one.
    QPointer<PLDownloadController> controller(this);
    PLDownloadFailureHandler failure = [controller](const PLDownloadRecordPtr& failed, const platform::Error& error) {
        // The sheet's title names the photo: several may fail at once.
        const QMPhotoPtr photo = failed ? failed->photo() : nullptr;
        const QString title = photo && !photo->title().isEmpty()
            ? platform::StringWithFormat(LocalizedString(QStringLiteral("“%@” Could Not Be Downloaded")), photo->title())
            : LocalizedString(QStringLiteral("A Photo Could Not Be Downloaded"));
        platform::Alert::presentError(error, controller ? controller->window() : nullptr, title);
    };

    auto operation = PLDownloadToDiskOperation::create(record, toDestination, completion, failure);
    operation->setShouldUsePhotoTitleAsFileName(true);
    operation->setShouldWriteMetadataToFile(true);
    operation->setShouldRespectCanDownloadFlag(true);
    // Set before the record enters the list, so that whoever reads the list finds the operation in
    // place.
    record->setDownloadOperation(operation);

    {
        QMutexLocker locker(&lock_);
        downloadRecords_.prepend(record);
        arrangeDownloadRecords();
        Q_EMIT downloadRecordsChanged();
        platform::UserDefaults* defaults = platform::UserDefaults::standardUserDefaults();
        // Counts downloads started, not finished: a stored 4 becomes 5 even if this one fails
        // later.
        defaults->setInteger(defaults->integerForKey(PLUpdateProfileItem) + 1, PLUpdateProfileItem);
    }

    // Queued after the record is listed, so even an operation that ends at once has its row.
    operationQueue_->addOperation(operation);

    QWidget* w = window();
    // A window already on screen is not raised again, so further downloads do not pull the
    // keyboard to it.
    if (w && !w->isVisible())
        showWindow();
    if (collectionScrollView_) {
        // The new record is the first row, so scrolling to the start brings it into view.
        collectionScrollView_->verticalScrollBar()->setValue(0);
        collectionScrollView_->horizontalScrollBar()->setValue(0);
    }
}

void PLDownloadController::clearDownloads(QObject*)
{
    QMutexLocker locker(&lock_);
    const qsizetype before = downloadRecords_.size();
    downloadRecords_.removeIf([](const PLDownloadRecordPtr& r) { return r->ended(); });
    // With nothing ended, the rows are not rebuilt and no signal goes out.
    if (downloadRecords_.size() == before)
        return;
    arrangeDownloadRecords();
    Q_EMIT downloadRecordsChanged();
}

bool PLDownloadController::canTerminateImmediately() const
{
    // The list cannot answer this, as it keeps ended records until they are cleared.
    return operationQueue_->operationCount() == 0;
}

void PLDownloadController::presentTerminationSheet()
{
    // "Quit" goes in as the third button, which alertDidEnd recognises as OtherReturn; reordering
    // the buttons means changing that test too.
    platform::Alert* alert = platform::Alert::alertWithMessageText(
        LocalizedString(QStringLiteral("Downloads In Progress")), LocalizedString(QStringLiteral("Don't Quit")),
        QString(), LocalizedString(QStringLiteral("Quit")),
        LocalizedString(QStringLiteral("Images are being downloaded. If you quit Pelorin these downloads will be "
                                       "incomplete.\n\nDo you wish to Quit?")),
        this);
    QPointer<PLDownloadController> controller(this);
    alert->beginSheetModalForWindow(window(), [controller](platform::Alert* a, int returnCode) {
        if (controller)
            controller->alertDidEnd(a, returnCode, PLAlertContextTerminationWarning);
        a->deleteLater();
    });
}

void PLDownloadController::alertDidEnd(platform::Alert*, qint64 returnCode, const QString& contextInfo)
{
    // Any result but OtherReturn answers the pending quit with false, so the program goes on
    // running.
    if (contextInfo == PLAlertContextTerminationWarning)
        platform::Application::replyToApplicationShouldTerminate(returnCode == platform::Alert::OtherReturn);
}
