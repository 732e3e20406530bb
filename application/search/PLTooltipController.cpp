/*
 * Shows a pop-over about one photo beside its grid cell and fills in its owner's details and icon
 * as they arrive. inspectPhoto drops what belonged to the previous photo, then asks the new
 * owner's account for more information. The account answers through
 * accountDidDownloadAdditionalInfo, which starts the icon download, and the finished bytes become
 * the image in the avatar label. downloadConnection_ marks the one reply that counts, so signals
 * from a replaced reply change nothing.
 */
#include "search/PLTooltipController.h"

#include "appkit/NibLoader.h"
#include "grid/PLBrowserItem.h"

#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

PLTooltipController::PLTooltipController(QObject* parent) : QObject(parent)
{
    platform::NibLoader nib(this);
    inspectorView_ = nib.load(QStringLiteral("PLInspectorView"));
    avatarView_ = nib.outlet<QLabel>(QStringLiteral("avatarView"));
    if (inspectorView_)
        inspectorView_->hide();
    // The signal also comes when the icon is cleared; the label then gets a null pixmap and stops
    // showing the previous owner's picture.
    connect(this, &PLTooltipController::buddyIconChanged, this, [this] {
        if (avatarView_)
            avatarView_->setPixmap(buddyIconPixmap());
    });
}

PLTooltipController::~PLTooltipController()
{
    cancelDownload();
    // The account is shared and can outlive this controller, so its pointer back must be cleared
    // here.
    if (photoOwner_)
        photoOwner_->setDelegate(nullptr);
    delete window_;
    delete inspectorView_;
}

void PLTooltipController::inspectPhoto(const QMPhotoPtr& photo, const QPoint& atPoint, QWidget* inWindow)
{
    // Repeated calls for the photo already shown keep the pop-over as it is. A null photo passes,
    // and clears the photo, owner and icon.
    if (photo && photo == photo_)
        return;
    cancelDownload();
    setBuddyIcon(QImage());
    setPhoto(photo);
    setPhotoOwner(photo ? ownerAccountFromPhotoOwner(photo->owner()) : nullptr);
    if (photoOwner_) {
        // The delegate is set before the request, so even an immediate answer reaches this
        // controller.
        photoOwner_->setDelegate(this);
        photoOwner_->downloadAdditionalInfo();
    }
    // The old pop-over must go before the next is built, since both are made around the same
    // inspectorView_.
    setWindow(nullptr);
    if (!inspectorView_ || !inWindow)
        return;
    auto* popover = new platform::AttachedWindow(inspectorView_, atPoint, inWindow,
                                                 positionForAnchorPoint(atPoint, inWindow), 0);
    // Like a tooltip, the pop-over lets the pointer through to the grid
    // below, so moving on to the next cell is seen there.
    popover->setWindowFlag(Qt::WindowTransparentForInput, true);
    setWindow(popover);
    popover->orderFront();
}

void PLTooltipController::hideWindow()
{
    cancelDownload();
    setWindow(nullptr);
    // Forgetting the photo lets inspectPhoto show the same one again; otherwise its early return
    // would stop it.
    setPhoto(nullptr);
}

platform::AttachedWindow::Side PLTooltipController::positionForAnchorPoint(const QPoint& anchorPoint, QWidget* inWindow)
{
    // In a window 1000 wide the half is 500: an anchor at x 499 opens to the right, one at 500 to
    // the left. Without a window the half is 0, so x from 0 up gives left.
    const qreal halfWidth = inWindow ? inWindow->frameGeometry().width() * 0.5 : 0.0;
    return anchorPoint.x() < halfWidth ? platform::AttachedWindow::Right : platform::AttachedWindow::Left;
}

std::shared_ptr<QMAccount> PLTooltipController::ownerAccountFromPhotoOwner(const QMPhotoOwner& photoOwner)
{
    return QMAccount::createWithNSID(photoOwner.nsid());
}

// --- The owner's account and icon ---------------------------------------------

void PLTooltipController::accountDidDownloadAdditionalInfo(QMAccount* account)
{
    // An answer from an account that has since been replaced is ignored.
    if (!account || account != photoOwner_.get())
        return;
    Q_EMIT photoOwnerChanged();
    cancelDownload();
    const QUrl url = account->buddyIconURL();
    // Other schemes, such as file, end here, because the network manager would open some of them
    // too.
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return;
    if (!network_)
        network_ = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    // Redirects are followed, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* connection = network_->get(request);
    downloadConnection_ = connection;
    connect(connection, &QNetworkReply::metaDataChanged, this, [this, connection] {
        if (connection == downloadConnection_)
            connectionDidReceiveResponse(connection);
    });
    connect(connection, &QNetworkReply::readyRead, this, [this, connection] {
        if (connection == downloadConnection_)
            connectionDidReceiveData(connection, connection->readAll());
    });
    connect(connection, &QNetworkReply::finished, this, [this, connection] {
        // This comes before the check so that cancelled replies are freed too, and is deferred
        // because the reply is still emitting.
        connection->deleteLater();
        if (connection != downloadConnection_)
            return;
        // A reply without an HTTP status gives 0 and is judged by its error alone. A 304 can come
        // without an error, yet counts as a failure here.
        const int status = connection->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (connection->error() != QNetworkReply::NoError || status >= 300)
            connectionDidFailWithError(connection, platform::Error(platform::ErrorDomain::URL, connection->error()));
        else
            connectionDidFinishLoading(connection);
    });
}

void PLTooltipController::account(QMAccount* account, const platform::Error& failedDownloadAdditionalInfoWithError)
{
    Q_UNUSED(failedDownloadAdditionalInfoWithError);
    if (account && account == photoOwner_.get()) {
        downloadData_.clear();
        hasDownloadData_ = false;
    }
}

void PLTooltipController::connectionDidReceiveResponse(QNetworkReply* connection)
{
    Q_UNUSED(connection);
    // A second response (after a redirect) starts the bytes again.
    downloadData_.clear();
    hasDownloadData_ = true;
}

void PLTooltipController::connectionDidReceiveData(QNetworkReply* connection, const QByteArray& data)
{
    Q_UNUSED(connection);
    downloadData_.append(data);
    hasDownloadData_ = true;
}

void PLTooltipController::connectionDidFinishLoading(QNetworkReply* connection)
{
    Q_UNUSED(connection);
    // An icon arriving after the pop-over was hidden is dropped. Bytes that are no image decode to
    // a null QImage.
    if (window_ && window_->isVisible() && hasDownloadData_)
        setBuddyIcon(QImage::fromData(downloadData_));
    downloadConnection_ = nullptr;
    downloadData_.clear();
    hasDownloadData_ = false;
}

void PLTooltipController::connectionDidFailWithError(QNetworkReply* connection, const platform::Error& error)
{
    Q_UNUSED(connection);
    Q_UNUSED(error);
    downloadConnection_ = nullptr;
    downloadData_.clear();
    hasDownloadData_ = false;
}

void PLTooltipController::cancelDownload()
{
    if (QNetworkReply* connection = downloadConnection_) {
        // The pointer is cleared before abort(), which emits finished at once; that handler then
        // only schedules the reply's deletion and reports no failure.
        downloadConnection_ = nullptr;
        connection->abort();
    }
    downloadData_.clear();
    hasDownloadData_ = false;
}

// --- Credentials: the application delegate's -----------------------------------

namespace {
QString askApplicationDelegate(const char* question)
{
    QString answer;
    // The method is looked up by name at run time and must be invokable, take no arguments and
    // return a QString. The direct call fills answer before returning; without a delegate or a
    // matching method it stays empty.
    if (QObject* delegate = platform::NibLoader::applicationDelegate())
        QMetaObject::invokeMethod(delegate, question, Qt::DirectConnection, Q_RETURN_ARG(QString, answer));
    return answer;
}
} // namespace

QString PLTooltipController::applicationKey()
{
    return askApplicationDelegate("applicationKey");
}

QString PLTooltipController::applicationSharedSecret()
{
    return askApplicationDelegate("applicationSharedSecret");
}

QString PLTooltipController::hostname()
{
    return askApplicationDelegate("hostname");
}

// --- Accessors and what the view shows --------------------------------------------

void PLTooltipController::setWindow(platform::AttachedWindow* window)
{
    // Setting the same window again must stop here, or the code below would delete the window
    // being kept.
    if (window_ == window)
        return;
    if (platform::AttachedWindow* old = window_) {
        old->orderOut();
        delete old;
    }
    window_ = window;
}

void PLTooltipController::setPhoto(const QMPhotoPtr& photo)
{
    if (photo_ == photo)
        return;
    photo_ = photo;
    Q_EMIT photoChanged();
}

void PLTooltipController::setPhotoOwner(const std::shared_ptr<QMAccount>& owner)
{
    if (photoOwner_ == owner)
        return;
    if (photoOwner_) {
        // Other holders may keep the old account alive, so both its delegate and its signals are
        // detached.
        photoOwner_->setDelegate(nullptr);
        disconnect(photoOwner_.get(), nullptr, this, nullptr);
    }
    photoOwner_ = owner;
    if (photoOwner_)
        connect(photoOwner_.get(), &QMAccount::additionalInfoChanged, this, &PLTooltipController::photoOwnerChanged);
    Q_EMIT photoOwnerChanged();
}

void PLTooltipController::setBuddyIcon(const QImage& icon)
{
    // Clearing an icon that is already clear sends no signal.
    if (icon.isNull() && buddyIcon_.isNull())
        return;
    buddyIcon_ = icon;
    Q_EMIT buddyIconChanged();
}

QString PLTooltipController::photoTitle() const
{
    return photo_ ? photo_->title() : QString();
}

QString PLTooltipController::photoLicense() const
{
    return photo_ ? PLBrowserItem::licenseDescriptionForLicense(photo_->license()) : QString();
}

QString PLTooltipController::ownerName() const
{
    // Until the account has a username, the name that came with the photo is used.
    if (photoOwner_ && !photoOwner_->username().isEmpty())
        return photoOwner_->username();
    return photo_ ? photo_->owner().username() : QString();
}

QString PLTooltipController::ownerDetails() const
{
    if (!photoOwner_)
        return {};
    QStringList details;
    if (!photoOwner_->realName().isEmpty())
        details.append(photoOwner_->realName());
    if (!photoOwner_->location().isEmpty())
        details.append(photoOwner_->location());
    return details.join(QStringLiteral(" \u00b7 "));
}

QPixmap PLTooltipController::buddyIconPixmap() const
{
    if (buddyIcon_.isNull())
        return {};
    // The icon is fitted into 48 by 48 with its proportions kept: 96 by 48 becomes 48 by 24, and
    // 24 by 24 grows to 48 by 48.
    return QPixmap::fromImage(buddyIcon_.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}
