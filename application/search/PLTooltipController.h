#pragma once
// The hover inspector's pop-over: the details of one photo of the result grid
// and of its owner, with the owner's icon, beside the photo's cell.
//
// One controller serves the search window for its whole life; its inspector
// view (the interface resource "PLInspectorView") is made once and shown in a
// new attached pop-over for every photo. Showing a photo asks the photo
// service for its owner's account; when the account's details arrive, the
// owner's icon is fetched from the address they give. The icon shows only for
// the photo it was fetched for: a new photo (or hiding) cancels the request
// in flight, so the previous owner's icon never shows beside another photo,
// and an icon that arrives after its pop-over went is dropped. Failures show
// the photo without an icon and are not reported.
//
// The view reads what it shows from the properties below (bindings of the
// resource on its owner). Main thread only.
#include <QImage>
#include <QLabel>
#include <QNetworkReply>
#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <memory>

#include "components/AttachedWindow.h"
#include "quellmark/QMAccount.h"
#include "quellmark/QMPhoto.h"

class QNetworkAccessManager;

class PLTooltipController : public QObject, public QMAccountDelegate {
    Q_OBJECT
    // What the inspector view shows.
    Q_PROPERTY(QString photoTitle READ photoTitle NOTIFY photoChanged)
    Q_PROPERTY(QString photoLicense READ photoLicense NOTIFY photoChanged)
    Q_PROPERTY(QString ownerName READ ownerName NOTIFY photoOwnerChanged)
    Q_PROPERTY(QString ownerDetails READ ownerDetails NOTIFY photoOwnerChanged)
    Q_PROPERTY(QPixmap buddyIconPixmap READ buddyIconPixmap NOTIFY buddyIconChanged)

public:
    // A controller without a pop-over, with its inspector view loaded.
    explicit PLTooltipController(QObject* parent = nullptr);
    ~PLTooltipController() override;

    // Shows photo in a new pop-over at anchor (in inWindow's coordinates),
    // unless it is the photo shown already (the pop-over then stays put).
    void inspectPhoto(const QMPhotoPtr& photo, const QPoint& atPoint, QWidget* inWindow);
    // Cancels the icon request, removes the pop-over and forgets the photo;
    // the owner's account and icon stay until the next photo.
    void hideWindow();
    // The side of the anchor the pop-over goes to: Right in the left half of
    // the window, Left from the middle on (no window: Right only for x < 0).
    static platform::AttachedWindow::Side positionForAnchorPoint(const QPoint& anchorPoint, QWidget* inWindow);
    static std::shared_ptr<QMAccount> ownerAccountFromPhotoOwner(const QMPhotoOwner& photoOwner);

    // QMAccountDelegate
    void accountDidDownloadAdditionalInfo(QMAccount* account) override;
    void account(QMAccount* account, const platform::Error& failedDownloadAdditionalInfoWithError) override;
    // QMServiceDelegate: the application delegate's answers.
    QString applicationKey() override;
    QString applicationSharedSecret() override;
    QString hostname() override;

    // The icon request's callbacks.
    void connectionDidReceiveResponse(QNetworkReply* connection);
    void connectionDidReceiveData(QNetworkReply* connection, const QByteArray& data);
    void connectionDidFinishLoading(QNetworkReply* connection);
    void connectionDidFailWithError(QNetworkReply* connection, const platform::Error& error);

    // The pop-over shown now, or null.
    platform::AttachedWindow* window() const { return window_; }
    QWidget* inspectorView() const { return inspectorView_; }
    void setInspectorView(QWidget* view) { inspectorView_ = view; }
    QLabel* avatarView() const { return avatarView_; }
    void setAvatarView(QLabel* view) { avatarView_ = view; }
    QMPhotoPtr photo() const { return photo_; }
    void setPhoto(const QMPhotoPtr& photo);
    std::shared_ptr<QMAccount> photoOwner() const { return photoOwner_; }
    void setPhotoOwner(const std::shared_ptr<QMAccount>& owner);
    // Null until the icon of the current photo's owner has arrived.
    QImage buddyIcon() const { return buddyIcon_; }
    void setBuddyIcon(const QImage& icon);
    // The icon request in flight, or null.
    QNetworkReply* downloadConnection() const { return downloadConnection_; }

    QString photoTitle() const;
    QString photoLicense() const;
    QString ownerName() const;
    QString ownerDetails() const;
    QPixmap buddyIconPixmap() const;

Q_SIGNALS:
    void photoChanged();
    void photoOwnerChanged();
    void buddyIconChanged();

private:
    void cancelDownload();
    void setWindow(platform::AttachedWindow* window);

    QMPhotoPtr photo_;
    std::shared_ptr<QMAccount> photoOwner_;
    QImage buddyIcon_;
    QPointer<QWidget> inspectorView_;
    QPointer<QLabel> avatarView_;
    QPointer<QNetworkReply> downloadConnection_;
    QByteArray downloadData_;
    bool hasDownloadData_ = false;
    QPointer<platform::AttachedWindow> window_;
    QNetworkAccessManager* network_ = nullptr;
};
