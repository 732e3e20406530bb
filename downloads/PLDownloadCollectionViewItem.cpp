/*
 * Drives one row of the downloads list: it loads the row's widgets, follows a download record and
 * offers actions on the finished file. Record signals refresh the progress bar, the status and the
 * button that first cancels and later reveals. An event filter on the row and its buttons turns
 * pointer and focus changes into fading the action buttons in and out. The actions ask the record
 * for its file or photo at the moment they run, so a file that has gone or a photo that is absent
 * is dealt with there.
 */
#include "downloads/PLDownloadCollectionViewItem.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLocale>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QStyle>
#include <QWidget>
#include <QLoggingCategory>

#include "appkit/Alert.h"
#include "appkit/CurrentEvent.h"
#include "appkit/NibLoader.h"
#include "appkit/Pasteboard.h"
#include "appkit/Screen.h"
#include "appkit/Workspace.h"
#include "foundation/AppleScript.h"
#include "downloads/PLDownloadActions.h"
#include "downloads/PLDraggableImageView.h"
#include "downloads/PLFolderUtilities.h"
#include "foundation/Bundle.h"
#include "foundation/StringWithFormat.h"
#include "quellmark/QMPhotoSizeLinks.h"

namespace {
// Has the same category name as in PLDownloadActions.cpp, so one logging rule governs both.
Q_LOGGING_CATEGORY(lcDownloads, "pelorin.downloads")
} // namespace

using platform::LocalizedString;

namespace {

// The old contents are cleared before the write, so they are gone even when there is nothing valid
// to put in their place.
void writeToPasteboard(const QVariant& item, const char* failureMessage)
{
    platform::Pasteboard* pasteboard = platform::Pasteboard::generalPasteboard();
    pasteboard->clearContents();
    if (!pasteboard->writeObjects({item}))
        qCWarning(lcDownloads, "%s", failureMessage);
}

// The desktop theme's icon, or the style's own where the theme has none.
QIcon themedIcon(const QWidget* widget, const QString& name, QStyle::StandardPixmap fallback)
{
    return QIcon::fromTheme(name, widget->style()->standardIcon(fallback, nullptr, widget));
}

void setThemedIcon(QAbstractButton* button, const QString& name, QStyle::StandardPixmap fallback)
{
    // Outlets can be null when the interface resource lacks them, so callers need not check first.
    if (button)
        button->setIcon(themedIcon(button, name, fallback));
}

// Keeps a widget's place in its layout while it is hidden.
void keepPlaceWhenHidden(QWidget* widget)
{
    if (!widget)
        return;
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

} // namespace

PLDownloadCollectionViewItem::PLDownloadCollectionViewItem(QWidget* viewParent)
{
    platform::NibLoader loader(this);
    view_ = loader.load(QStringLiteral("PLCollectionViewItem"), viewParent);
    loadErrors_ = loader.errors();
    // If the resource fails to load, an empty widget stands in so that the list still has a view
    // to lay out. The outlets then stay unset, which is why the methods below test them before
    // use.
    if (!view_) {
        qCCritical(lcDownloads) << loader.errorString();
        view_ = new QWidget(viewParent);
        return;
    }
    cancelRevealButton_ = loader.outlet<QAbstractButton>(QStringLiteral("cancelRevealButton"));
    completionLabel_ = loader.outlet<QLabel>(QStringLiteral("completionLabel"));
    revealDownloadButton_ = loader.outlet<QAbstractButton>(QStringLiteral("revealDownloadButton"));
    sendToKeynoteButton_ = loader.outlet<QAbstractButton>(QStringLiteral("sendToKeynoteButton"));
    sendToDesktopButton_ = loader.outlet<QAbstractButton>(QStringLiteral("sendToDesktopButton"));
    clipAttributionButton_ = loader.outlet<QAbstractButton>(QStringLiteral("clipAttributionButton"));
    imageView_ = loader.outlet<PLDraggableImageView>(QStringLiteral("imageView"));
    progressIndicator_ = loader.outlet<QProgressBar>(QStringLiteral("progressIndicator"));
    titleLabel_ = loader.outlet<QLabel>(QStringLiteral("titleLabel"));

    // Gives the image view its way back to this row.
    if (imageView_)
        imageView_->setItem(this);
    if (cancelRevealButton_)
        connect(cancelRevealButton_, &QAbstractButton::clicked, this, &PLDownloadCollectionViewItem::cancelRevealButtonClicked);
    // The button that cancels starts with a stop icon; recordCompletedChanged replaces it once
    // there is a file to reveal.
    setThemedIcon(sendToDesktopButton_, QStringLiteral("preferences-desktop-wallpaper"), QStyle::SP_DesktopIcon);
    setThemedIcon(sendToKeynoteButton_, QStringLiteral("x-office-presentation"), QStyle::SP_FileDialogContentsView);
    setThemedIcon(revealDownloadButton_, QStringLiteral("folder-open"), QStyle::SP_DirOpenIcon);
    setThemedIcon(clipAttributionButton_, QStringLiteral("edit-copy"), QStyle::SP_FileLinkIcon);
    setThemedIcon(cancelRevealButton_, QStringLiteral("process-stop"), QStyle::SP_BrowserStop);

    // Every control keeps its place, shown or not: nothing in the row moves.
    keepPlaceWhenHidden(progressIndicator_);
    keepPlaceWhenHidden(cancelRevealButton_);
    for (QAbstractButton* button : actionButtons()) {
        keepPlaceWhenHidden(button);
        // The button takes ownership of the effect. It starts both transparent and hidden:
        // mouseEntered makes the button visible and then animates the opacity, which fadeButton
        // finds again through graphicsEffect.
        auto* effect = new QGraphicsOpacityEffect(button);
        effect->setOpacity(0.0);
        button->setGraphicsEffect(effect);
        button->setVisible(false);
        button->installEventFilter(this);
    }
    // This button is no part of actionButtons, so it needs its own filter for its focus changes to
    // count as focus within the row.
    if (cancelRevealButton_)
        cancelRevealButton_->installEventFilter(this);
    // A command this computer cannot carry out stays in its place, disabled,
    // and says why.
    if (sendToKeynoteButton_ && platform::AppleScript::runnerPath().isNull()) {
        sendToKeynoteButton_->setEnabled(false);
        sendToKeynoteButton_->setToolTip(LocalizedString(
            QStringLiteral("Sending to Keynote needs an AppleScript runner (osascript), and this computer has none.")));
    }
    // Entry and exit of the pointer, whether or not the application is active.
    view_->setAttribute(Qt::WA_Hover, true);
    // The same filter serves the row and its buttons; eventFilter compares the watched object with
    // the view where the difference matters.
    view_->installEventFilter(this);
}

PLDownloadCollectionViewItem::~PLDownloadCollectionViewItem()
{
    // The record and the photo can outlive the row, so their signals are cut before anything is
    // torn down.
    for (const QMetaObject::Connection& c : recordConnections_)
        disconnect(c);
    disconnect(photoTitleConnection_);
    // Deleted in the destructor's body, while the members that eventFilter reads still exist, in
    // case events arrive during the view's destruction.
    delete view_.data();
}

// The order here is the order in which Tab reaches the buttons. Missing outlets are left out, so
// callers can use the pointers without a check.
QList<QAbstractButton*> PLDownloadCollectionViewItem::actionButtons() const
{
    QList<QAbstractButton*> buttons;
    for (QAbstractButton* b : {sendToDesktopButton_.data(), sendToKeynoteButton_.data(), revealDownloadButton_.data(),
                               clipAttributionButton_.data()})
        if (b)
            buttons.append(b);
    return buttons;
}

// The row itself comes first and the cancel or reveal button last; PLDownloadCollectionView joins
// these lists into one chain across the rows.
QList<QWidget*> PLDownloadCollectionViewItem::tabChain() const
{
    QList<QWidget*> chain;
    if (view_)
        chain.append(view_);
    for (QAbstractButton* button : actionButtons())
        chain.append(button);
    if (cancelRevealButton_)
        chain.append(cancelRevealButton_);
    return chain;
}

void PLDownloadCollectionViewItem::setRepresentedObject(const PLDownloadRecordPtr& record)
{
    // The previous record is disconnected before the new one is stored, so it can no longer drive
    // this row. A null record is allowed and leaves the row without title, status or picture.
    for (const QMetaObject::Connection& c : recordConnections_)
        disconnect(c);
    recordConnections_.clear();
    disconnect(photoTitleConnection_);
    record_ = record;
    if (record_) {
        PLDownloadRecord* r = record_.get();
        recordConnections_ << connect(r, &PLDownloadRecord::completedChanged, this, &PLDownloadCollectionViewItem::recordCompletedChanged)
                           << connect(r, &PLDownloadRecord::cancelledChanged, this, &PLDownloadCollectionViewItem::recordCancelledChanged)
                           << connect(r, &PLDownloadRecord::completionDisplayStringChanged, this, &PLDownloadCollectionViewItem::statusTextChanged)
                           << connect(r, &PLDownloadRecord::endedChanged, this, &PLDownloadCollectionViewItem::updateProgress)
                           << connect(r, &PLDownloadRecord::indeterminateChanged, this, &PLDownloadCollectionViewItem::updateProgress)
                           << connect(r, &PLDownloadRecord::expectedContentLengthChanged, this, &PLDownloadCollectionViewItem::updateProgress)
                           << connect(r, &PLDownloadRecord::currentContentLengthChanged, this, &PLDownloadCollectionViewItem::updateProgress)
                           << connect(r, &PLDownloadRecord::photoChanged, this, [this] {
                                  // The title signal belongs to the photo and not to the record.
                                  // When the record gets another photo, the connection has to move
                                  // along, or the row would go on listening to the old one.
                                  disconnect(photoTitleConnection_);
                                  if (QMPhotoPtr photo = record_->photo())
                                      photoTitleConnection_ = connect(photo.get(), &QMPhoto::titleChanged, this, &PLDownloadCollectionViewItem::itemTitleChanged);
                                  Q_EMIT itemTitleChanged();
                              });
        if (QMPhotoPtr photo = record_->photo())
            photoTitleConnection_ = connect(photo.get(), &QMPhoto::titleChanged, this, &PLDownloadCollectionViewItem::itemTitleChanged);
    }
    // The thumbnail shown at one point per pixel, whatever resolution its file declares.
    QImage image = record_ ? record_->thumbnail() : QImage();
    // A thumbnail 150 pixels wide that declares a ratio of 2 would be drawn 75 points wide; with
    // the ratio set to 1 it takes 150.
    if (!image.isNull())
        image.setDevicePixelRatio(1.0);
    setDpiIndependentImage(image);
    // Announced by hand because the signals connected above report later changes, not the state
    // the record already has.
    Q_EMIT itemTitleChanged();
    Q_EMIT statusTextChanged();
    updateProgress();
}

void PLDownloadCollectionViewItem::setDpiIndependentImage(const QImage& image)
{
    dpiIndependentImage_ = image;
    if (imageView_)
        imageView_->setImage(image);
    Q_EMIT dpiIndependentImageChanged();
}

void PLDownloadCollectionViewItem::recordCompletedChanged()
{
    if (!record_ || !record_->completed() || !cancelRevealButton_)
        return;
    // From here on cancelRevealButtonClicked reveals the file instead of cancelling, so icon,
    // tooltip and accessible name change together with the flag.
    cancelRevealReveals_ = true;
    cancelRevealButton_->setText(QString());
    setThemedIcon(cancelRevealButton_, QStringLiteral("folder-open"), QStyle::SP_DirOpenIcon);
    cancelRevealButton_->setToolTip(LocalizedString(QStringLiteral("Show in Folder (Alt: open the photo's page)")));
    cancelRevealButton_->setAccessibleName(LocalizedString(QStringLiteral("Show in Folder")));
}

void PLDownloadCollectionViewItem::recordCancelledChanged()
{
    // The button's size policy keeps its space, so the row does not shift when it disappears.
    if (record_ && record_->cancelled() && cancelRevealButton_)
        cancelRevealButton_->setVisible(false);
}

// One handler for several record signals: it reads the whole state again each time, so the order
// in which the signals arrive does not matter.
void PLDownloadCollectionViewItem::updateProgress()
{
    if (!record_)
        return;
    // The status follows the bytes while the download runs.
    if (!record_->ended())
        Q_EMIT statusTextChanged();
    if (!progressIndicator_)
        return;
    // A failed or cancelled download has no progress to show.
    progressIndicator_->setVisible(!record_->failed() && !record_->cancelled());
    const qint64 expected = record_->expectedContentLength();
    const bool ended = record_->ended();
    if (!ended && (record_->indeterminate() || expected <= 0)) {
        // Busy until the first data arrives, and throughout without a known length.
        progressIndicator_->setRange(0, 0);
        return;
    }
    // QProgressBar counts in int: per mille. An ended download stops the
    // busy indicator: full when it succeeded, as far as it came otherwise.
    progressIndicator_->setRange(0, 1000);
    int value = 0;
    // The record's success decides, not the byte count, so a download of unknown length also ends
    // with a full bar.
    if (ended && record_->completed() && !record_->failed())
        value = 1000;
    else if (expected > 0)
        value = int(std::min<quint64>(record_->currentContentLength(), quint64(expected)) * 1000 / quint64(expected));
    // The quotient above is rounded down and the byte count capped at the expected length:
    // 3,000,000 of 4,000,000 bytes give 750, and 5,000,000 of 4,000,000 give 1000. The test for a
    // positive length rules out a division by zero; without a length, an unsuccessful download
    // shows 0.
    progressIndicator_->setValue(value);
}

QString PLDownloadCollectionViewItem::itemTitle() const
{
    QMPhotoPtr photo = record_ ? record_->photo() : nullptr;
    return photo ? photo->title() : QString();
}

QString PLDownloadCollectionViewItem::statusText() const
{
    if (!record_)
        return QString();
    // Once the download has ended, the record's own closing text replaces the byte counts.
    if (record_->ended())
        return record_->completionDisplayString();
    return progressText(record_->indeterminate(), record_->currentContentLength(), record_->expectedContentLength());
}

QString PLDownloadCollectionViewItem::progressText(bool indeterminate, quint64 current, qint64 expected)
{
    // Both conditions are needed: as soon as bytes have arrived the amount is shown, even if the
    // record still counts as indeterminate.
    if (indeterminate && current == 0)
        return LocalizedString(QStringLiteral("Waiting…"));
    const QLocale locale;
    const QString done = locale.formattedDataSize(qint64(current), 1, QLocale::DataSizeSIFormat);
    // Without a known length there is no total to name, so just the received amount is returned.
    // With one, 1,500,000 of 3,000,000 bytes read "1.5 MB of 3.0 MB" in an English locale.
    if (expected <= 0)
        return done;
    return LocalizedString(QStringLiteral("%1 of %2"))
        .arg(done, locale.formattedDataSize(expected, 1, QLocale::DataSizeSIFormat));
}

QStringList PLDownloadCollectionViewItem::keyPathsForValuesAffectingValueForKey(const QString& key)
{
    // The title is derived from the photo behind the record, so a change there counts as a change
    // of this key. Other keys report no dependencies.
    if (key == QLatin1String("itemTitle"))
        return {QStringLiteral("representedObject.photo.title")};
    return {};
}

// Watches without consuming: the result comes from the base class, so the widgets still handle
// their events themselves.
bool PLDownloadCollectionViewItem::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Enter:
        if (watched == view_)
            mouseEntered();
        break;
    case QEvent::Leave:
        // The actions stay while the keyboard is in the row.
        if (watched == view_ && !focusWithin_)
            mouseExited();
        break;
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        // Decided once focus has settled on its new widget.
        QMetaObject::invokeMethod(this, &PLDownloadCollectionViewItem::focusWithinChanged, Qt::QueuedConnection);
        // The frame depends on the view's own focus, so the view is repainted when that changes.
        if (watched == view_)
            view_->update();
        break;
    case QEvent::Paint:
        // The filter runs ahead of the view's own paint handling, so the tint and the frame lie
        // beneath the row's child widgets.
        if (watched == view_)
            paintFocusFrame();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void PLDownloadCollectionViewItem::focusWithinChanged()
{
    QWidget* focus = QApplication::focusWidget();
    const bool within = view_ && focus && (focus == view_ || view_->isAncestorOf(focus));
    // Focus that moved between two widgets of the same row changes nothing, so a fade is not
    // restarted.
    if (within == focusWithin_)
        return;
    focusWithin_ = within;
    // Focus given by the program (the window opening) shows nothing; the
    // keyboard's does.
    if (within && view_->window()->testAttribute(Qt::WA_KeyboardFocusChange))
        mouseEntered();
    else if (view_ && !view_->underMouse())
        mouseExited();
}

// The row itself takes the keyboard (Tab stops at each row): its frame shows it.
void PLDownloadCollectionViewItem::paintFocusFrame()
{
    // Focus that came from a click or from the program draws no frame; the window's attribute
    // tells whether the keyboard was the last to move it.
    if (!view_ || !view_->hasFocus() || !view_->window()->testAttribute(Qt::WA_KeyboardFocusChange))
        return;
    QPainter painter(view_);
    QColor fill = view_->palette().color(QPalette::Highlight);
    fill.setAlpha(40);
    painter.fillRect(view_->rect(), fill);
    QStyleOptionFocusRect option;
    option.initFrom(view_);
    // Drawn one pixel inside the edge so that the frame is not cut off by the view's bounds.
    option.rect = view_->rect().adjusted(1, 1, -1, -1);
    option.backgroundColor = view_->palette().color(QPalette::Window);
    view_->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, view_);
}

void PLDownloadCollectionViewItem::fadeButton(QAbstractButton* button, qreal to)
{
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button->graphicsEffect());
    if (!effect)
        return;
    // No start value is set, so the fade begins at the present opacity: a button at 0.4 fades out
    // from 0.4 without a jump. The effect is the parent, so the animation cannot outlive its
    // target.
    auto* animation = new QPropertyAnimation(effect, "opacity", effect);
    animation->setDuration(250);
    animation->setEndValue(to);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void PLDownloadCollectionViewItem::mouseEntered()
{
    // The actions work on a finished file, so they stay hidden while the download runs and after
    // it has failed or been cancelled.
    if (!record_ || !record_->completed() || record_->failed() || record_->cancelled())
        return;
    for (QAbstractButton* button : actionButtons()) {
        // Reset before the button is made visible, so that it does not flash at an older opacity
        // before the fade begins.
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button->graphicsEffect()))
            effect->setOpacity(0.0);
        button->setVisible(true);
        fadeButton(button, 1.0);
    }
}

void PLDownloadCollectionViewItem::mouseExited()
{
    // Changes the opacity alone and leaves visibility as it is, since hiding a button that has the
    // focus would make Qt move the focus elsewhere.
    for (QAbstractButton* button : actionButtons())
        fadeButton(button, 0.0);
}

void PLDownloadCollectionViewItem::cancelRevealButtonClicked()
{
    if (cancelRevealReveals_)
        revealDownload();
    else
        cancelDownload();
}

void PLDownloadCollectionViewItem::cancelDownload(QObject*)
{
    // The row is not changed here; it follows when the record emits cancelledChanged, which hides
    // the button.
    if (record_)
        record_->cancelDownload();
}

bool PLDownloadCollectionViewItem::verifyThatRepresentedFilePathStillExists() const
{
    std::shared_ptr<platform::FileReference> file = record_ ? record_->downloadFileReference() : nullptr;
    if (!file)
        return false;
    // The path is asked for anew and then checked on disk, so the answer holds for this moment
    // alone. A missing record, reference or path gives false, and so does a directory at that
    // path.
    const QString path = file->currentPath();
    return !path.isEmpty() && QFileInfo(path).isFile();
}

void PLDownloadCollectionViewItem::revealDownload(QObject*)
{
    if (!record_)
        return;
    // Tested before the file is looked up, so the photo's page opens even when the download has
    // been moved or deleted. Without a photo, Option does nothing.
    if (platform::CurrentEvent::modifierFlags().testFlag(platform::CurrentEvent::Option)) {
        if (QMPhotoPtr photo = record_->photo())
            platform::Workspace::openURL(photo->flickrPageURL());
        return;
    }
    if (verifyThatRepresentedFilePathStillExists()) {
        platform::Workspace::selectFile(record_->downloadFileReference()->currentPath());
        return;
    }
    auto* alert = platform::Alert::alertWithMessageText(LocalizedString(QStringLiteral("File Moved")),
                                                        LocalizedString(QStringLiteral("OK")), QString(), QString(),
                                                        LocalizedString(QStringLiteral("The image may have been moved or deleted.")),
                                                        this);
    alert->setAlertStyle(platform::Alert::Informational);
    // The sheet returns at once and the alert outlives this call, so its end handler deletes it.
    alert->beginSheetModalForWindow(view_ ? view_->window() : nullptr,
                                    [](platform::Alert* a, int) { a->deleteLater(); });
}

void PLDownloadCollectionViewItem::setDesktopPicture(QObject*)
{
    const QList<platform::Screen> screens = platform::Screen::screens();
    // With a single screen there is nothing to ask, and without one there is nothing to do. From
    // two screens on the user chooses, though the alert offers just the first two.
    if (screens.size() < 2) {
        if (!screens.isEmpty())
            setDesktopPictureForScreen(screens.first());
        return;
    }
    platform::Alert* alert = PLDownloadActions::alertForMultipleScreenSelection();
    // The caller owns the alert. As a child of the row it goes away with the row if the sheet is
    // never answered.
    alert->setParent(this);
    QPointer<PLDownloadCollectionViewItem> self(this);
    alert->beginSheetModalForWindow(view_ ? view_->window() : nullptr, [self](platform::Alert* a, int returnCode) {
        // The answer comes long after this method has returned, so the guarded pointer is checked
        // in case the row has been deleted meanwhile.
        if (self)
            self->alertDidEnd(a, returnCode);
        a->deleteLater();
    });
}

void PLDownloadCollectionViewItem::alertDidEnd(platform::Alert*, qint64 returnCode)
{
    int index;
    if (returnCode == platform::Alert::DefaultReturn)
        index = 0;
    else if (returnCode == platform::Alert::AlternateReturn)
        index = 1;
    else
        return;
    // Read again because a display may have been unplugged while the sheet was open. If the second
    // screen was chosen and one is left, index 1 is out of range and nothing is set.
    const QList<platform::Screen> screens = platform::Screen::screens();
    if (index < screens.size())
        setDesktopPictureForScreen(screens.at(index));
}

// Prefers a copy in the pictures folder as the desktop picture. Each step that fails on the way
// leaves filePath at the download itself, so the picture is still set from there.
void PLDownloadCollectionViewItem::setDesktopPictureForScreen(const platform::Screen& screen)
{
    std::shared_ptr<platform::FileReference> file = record_ ? record_->downloadFileReference() : nullptr;
    if (!file || file->isGone()) {
        // Logged as any other failure to set the desktop picture.
        qCWarning(lcDownloads).noquote() << platform::StringWithFormat(
            QStringLiteral("Error when setting desktop: %@"),
            LocalizedString(QStringLiteral("The downloaded file can no longer be found.")));
        return;
    }
    QString filePath = file->currentPath();

    QString folder = PLFolderUtilities::userPicturesFolder();
    // The error is dropped on purpose: an unusable folder just means that no copy is made, and
    // clearing the name skips the block below.
    if (!folder.isEmpty() && !PLFolderUtilities::createWritableDirectoryAtPathIfRequired(folder, [](const platform::Error&) {}))
        folder.clear();
    if (!folder.isEmpty()) {
        std::shared_ptr<platform::FileReference> folderReference = platform::FileReference::create(folder);
        // Both sides of the comparison below come from a FileReference. The added slash matters:
        // for the folder /home/u/Pictures, a file in /home/u/Pictures2 would otherwise pass as
        // being inside and would not be copied.
        const QString folderPath = folderReference ? folderReference->currentPath() : QString();
        // Inside the folder means below it, not merely sharing its leading text.
        if (!folderPath.isEmpty() && !filePath.startsWith(QDir(folderPath).absolutePath() + QLatin1Char('/'))) {
            const QString copyPath = QDir(folderPath).filePath(QFileInfo(filePath).fileName());
            // QFile::copy never replaces a file of that name: then the download's own file is used.
            if (QFile::copy(filePath, copyPath)) {
                if (auto copy = platform::FileReference::create(copyPath))
                    filePath = copy->currentPath();
            }
        }
    }
    PLDownloadActions::setDesktopPicture(QUrl::fromLocalFile(filePath), screen);
}

void PLDownloadCollectionViewItem::sendToKeynote(QObject*)
{
    // Returns without waiting for Keynote. A null file reference may be passed on:
    // runKeynoteWorkflow reports it as a file that can no longer be found.
    if (record_)
        PLDownloadActions::sendFileToKeynote(record_->downloadFileReference());
}

void PLDownloadCollectionViewItem::copyFlickrPageURL(QObject*)
{
    QMPhotoPtr photo = record_ ? record_->photo() : nullptr;
    // Without a photo an invalid QVariant is passed on, and a refused write ends in the log rather
    // than in an alert.
    writeToPasteboard(photo ? QVariant(photo->flickrPageURL()) : QVariant(), "Couldn't add page URL to pasteboard");
}

void PLDownloadCollectionViewItem::copyShortFlickrURL(QObject*)
{
    QMPhotoPtr photo = record_ ? record_->photo() : nullptr;
    writeToPasteboard(photo ? QVariant(photo->shortURL()) : QVariant(), "Couldn't add short page URL to pasteboard");
}

void PLDownloadCollectionViewItem::copyFullSizeImageURL(QObject*)
{
    QMPhotoPtr photo = record_ ? record_->photo() : nullptr;
    // Empty when there is no photo and also when the photo has no available size; both then count
    // as nothing to copy.
    std::optional<QMPhotoLink> link = photo ? photo->photoSizeLinks().largestAvailablePhotoLink() : std::nullopt;
    writeToPasteboard(link ? QVariant(link->photoURL()) : QVariant(), "Couldn't add full size url to pasteboard");
}

QString PLDownloadCollectionViewItem::attributionString() const
{
    QMPhotoPtr photo = record_ ? record_->photo() : nullptr;
    if (!photo)
        return QString();
    // The attribution format stands as it is in every language.
    return QStringLiteral("Photo by %1 - %2").arg(photo->owner().username(), photo->shortURL().toString());
}

void PLDownloadCollectionViewItem::copyAttribution(QObject*)
{
    const QString text = attributionString();
    // A null text means that there is no photo and becomes an invalid QVariant, so that no empty
    // string is offered as an attribution.
    writeToPasteboard(text.isNull() ? QVariant() : QVariant(text), "Couldn't add attribution to pasteboard");
}
