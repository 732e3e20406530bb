#include "downloads/PLDownloadCollectionViewItem.h"

#include <QAbstractButton>
#include <QAction>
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
#include "downloads/PLDownloadActions.h"
#include "downloads/PLDraggableImageView.h"
#include "downloads/PLFolderUtilities.h"
#include "foundation/Bundle.h"
#include "quellmark/QMPhotoSizeLinks.h"

namespace {
Q_LOGGING_CATEGORY(lcDownloads, "pelorin.downloads")
} // namespace

using platform::LocalizedString;

namespace {

void writeToPasteboard(const QVariant& item, const char* failureMessage)
{
    platform::Pasteboard* pasteboard = platform::Pasteboard::generalPasteboard();
    pasteboard->clearContents();
    if (!pasteboard->writeObjects({item}))
        qCWarning(lcDownloads, "%s", failureMessage);
}

} // namespace

PLDownloadCollectionViewItem::PLDownloadCollectionViewItem(QWidget* viewParent)
{
    platform::NibLoader loader(this);
    view_ = loader.load(QStringLiteral("PLCollectionViewItem"), viewParent);
    loadErrors_ = loader.errors();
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

    if (imageView_)
        imageView_->setItem(this);
    if (cancelRevealButton_)
        connect(cancelRevealButton_, &QAbstractButton::clicked, this, &PLDownloadCollectionViewItem::cancelRevealButtonClicked);
    for (QAbstractButton* button : actionButtons()) {
        auto* effect = new QGraphicsOpacityEffect(button);
        effect->setOpacity(0.0);
        button->setGraphicsEffect(effect);
        button->setVisible(false);
    }
    // Entry and exit of the pointer, whether or not the application is active.
    view_->setAttribute(Qt::WA_Hover, true);
    view_->installEventFilter(this);
}

PLDownloadCollectionViewItem::~PLDownloadCollectionViewItem()
{
    for (const QMetaObject::Connection& c : recordConnections_)
        disconnect(c);
    disconnect(photoTitleConnection_);
    delete view_.data();
}

QList<QAbstractButton*> PLDownloadCollectionViewItem::actionButtons() const
{
    QList<QAbstractButton*> buttons;
    for (QAbstractButton* b : {sendToDesktopButton_.data(), sendToKeynoteButton_.data(), revealDownloadButton_.data(),
                               clipAttributionButton_.data()})
        if (b)
            buttons.append(b);
    return buttons;
}

void PLDownloadCollectionViewItem::setRepresentedObject(const PLDownloadRecordPtr& record)
{
    for (const QMetaObject::Connection& c : recordConnections_)
        disconnect(c);
    recordConnections_.clear();
    disconnect(photoTitleConnection_);
    record_ = record;
    if (record_) {
        PLDownloadRecord* r = record_.get();
        recordConnections_ << connect(r, &PLDownloadRecord::completedChanged, this, &PLDownloadCollectionViewItem::recordCompletedChanged)
                           << connect(r, &PLDownloadRecord::cancelledChanged, this, &PLDownloadCollectionViewItem::recordCancelledChanged)
                           << connect(r, &PLDownloadRecord::completionDisplayStringChanged, this, &PLDownloadCollectionViewItem::completionDisplayStringChanged)
                           << connect(r, &PLDownloadRecord::endedChanged, this, &PLDownloadCollectionViewItem::updateProgress)
                           << connect(r, &PLDownloadRecord::indeterminateChanged, this, &PLDownloadCollectionViewItem::updateProgress)
                           << connect(r, &PLDownloadRecord::expectedContentLengthChanged, this, &PLDownloadCollectionViewItem::updateProgress)
                           << connect(r, &PLDownloadRecord::currentContentLengthChanged, this, &PLDownloadCollectionViewItem::updateProgress)
                           << connect(r, &PLDownloadRecord::photoChanged, this, [this] {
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
    if (!image.isNull())
        image.setDevicePixelRatio(1.0);
    setDpiIndependentImage(image);
    Q_EMIT itemTitleChanged();
    Q_EMIT completionDisplayStringChanged();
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
    cancelRevealReveals_ = true;
    cancelRevealButton_->setText(QString());
    cancelRevealButton_->setIcon(QIcon::fromTheme(QStringLiteral("system-search"),
                                                  cancelRevealButton_->style()->standardIcon(QStyle::SP_DirOpenIcon)));
    cancelRevealButton_->setToolTip(LocalizedString(QStringLiteral("Show in Folder")));
}

void PLDownloadCollectionViewItem::recordCancelledChanged()
{
    if (record_ && record_->cancelled() && cancelRevealButton_)
        cancelRevealButton_->setVisible(false);
}

void PLDownloadCollectionViewItem::updateProgress()
{
    if (!progressIndicator_ || !record_)
        return;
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
    if (ended && record_->completed() && !record_->failed())
        value = 1000;
    else if (expected > 0)
        value = int(std::min<quint64>(record_->currentContentLength(), quint64(expected)) * 1000 / quint64(expected));
    progressIndicator_->setValue(value);
}

QString PLDownloadCollectionViewItem::itemTitle() const
{
    QMPhotoPtr photo = record_ ? record_->photo() : nullptr;
    return photo ? photo->title() : QString();
}

QString PLDownloadCollectionViewItem::completionDisplayString() const
{
    return record_ ? record_->completionDisplayString() : QString();
}

QStringList PLDownloadCollectionViewItem::keyPathsForValuesAffectingValueForKey(const QString& key)
{
    if (key == QLatin1String("itemTitle"))
        return {QStringLiteral("representedObject.photo.title")};
    return {};
}

bool PLDownloadCollectionViewItem::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view_) {
        if (event->type() == QEvent::Enter)
            mouseEntered();
        else if (event->type() == QEvent::Leave)
            mouseExited();
    }
    return QObject::eventFilter(watched, event);
}

void PLDownloadCollectionViewItem::fadeButton(QAbstractButton* button, qreal to)
{
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button->graphicsEffect());
    if (!effect)
        return;
    auto* animation = new QPropertyAnimation(effect, "opacity", effect);
    animation->setDuration(250);
    animation->setEndValue(to);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void PLDownloadCollectionViewItem::mouseEntered()
{
    if (!record_ || !record_->completed() || record_->failed() || record_->cancelled())
        return;
    for (QAbstractButton* button : actionButtons()) {
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button->graphicsEffect()))
            effect->setOpacity(0.0);
        button->setVisible(true);
        fadeButton(button, 1.0);
    }
}

void PLDownloadCollectionViewItem::mouseExited()
{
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
    if (record_)
        record_->cancelDownload();
}

bool PLDownloadCollectionViewItem::verifyThatRepresentedFilePathStillExists() const
{
    std::shared_ptr<platform::FileReference> file = record_ ? record_->downloadFileReference() : nullptr;
    if (!file)
        return false;
    const QString path = file->currentPath();
    return !path.isEmpty() && QFileInfo(path).isFile();
}

void PLDownloadCollectionViewItem::revealDownload(QObject*)
{
    if (!record_)
        return;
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
    alert->beginSheetModalForWindow(view_ ? view_->window() : nullptr,
                                    [](platform::Alert* a, int) { a->deleteLater(); });
}

void PLDownloadCollectionViewItem::setDesktopPicture(QObject*)
{
    const QList<platform::Screen> screens = platform::Screen::screens();
    if (screens.size() < 2) {
        if (!screens.isEmpty())
            setDesktopPictureForScreen(screens.first());
        return;
    }
    platform::Alert* alert = PLDownloadActions::alertForMultipleScreenSelection();
    alert->setParent(this);
    QPointer<PLDownloadCollectionViewItem> self(this);
    alert->beginSheetModalForWindow(view_ ? view_->window() : nullptr, [self](platform::Alert* a, int returnCode) {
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
    const QList<platform::Screen> screens = platform::Screen::screens();
    if (index < screens.size())
        setDesktopPictureForScreen(screens.at(index));
}

void PLDownloadCollectionViewItem::setDesktopPictureForScreen(const platform::Screen& screen)
{
    std::shared_ptr<platform::FileReference> file = record_ ? record_->downloadFileReference() : nullptr;
    if (!file || file->isGone())
        return;
    QString filePath = file->currentPath();

    QString folder = PLFolderUtilities::userPicturesFolder();
    if (!folder.isEmpty() && !PLFolderUtilities::createWritableDirectoryAtPathIfRequired(folder, [](const platform::Error&) {}))
        folder.clear();
    if (!folder.isEmpty()) {
        std::shared_ptr<platform::FileReference> folderReference = platform::FileReference::create(folder);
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
    if (record_)
        PLDownloadActions::sendFileToKeynote(record_->downloadFileReference());
}

void PLDownloadCollectionViewItem::copyFlickrPageURL(QObject*)
{
    QMPhotoPtr photo = record_ ? record_->photo() : nullptr;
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
    writeToPasteboard(text.isNull() ? QVariant() : QVariant(text), "Couldn't add attribution to pasteboard");
}
