#pragma once
// An account (a photo's owner) and the request for its profile
// (flickr.people.getInfo). Lives on the main thread; callbacks come there.
#include "quellmark/QMDelegate.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <memory>

#include "foundation/Error.h"

class QMAccount;
class QNetworkReply;

class QMAccountDelegate : public virtual QMServiceDelegate {
public:
    ~QMAccountDelegate() override = default;
    // Exactly one of the two follows downloadAdditionalInfo, on the main thread.
    virtual void accountDidDownloadAdditionalInfo(QMAccount* account) = 0;
    virtual void account(QMAccount* account, const platform::Error& failedDownloadAdditionalInfoWithError) = 0;
};

class QMAccount : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString username READ username NOTIFY additionalInfoChanged)
    Q_PROPERTY(QString realName READ realName NOTIFY additionalInfoChanged)
    Q_PROPERTY(QString location READ location NOTIFY additionalInfoChanged)
    Q_PROPERTY(QUrl buddyIconURL READ buddyIconURL NOTIFY additionalInfoChanged)

public:
    explicit QMAccount(const QString& nsid, QObject* parent = nullptr);
    static std::shared_ptr<QMAccount> createWithNSID(const QString& nsid);
    ~QMAccount() override;

    QString nsid() const { return nsid_; }

    // Not owned. After setDelegate(nullptr) no callback follows.
    void setDelegate(QMAccountDelegate* delegate) { delegate_ = delegate; }
    QMAccountDelegate* delegate() const { return delegate_; }

    // Asks the service for the profile; one of the delegate's two callbacks
    // follows later. A request still running is replaced.
    void downloadAdditionalInfo();
    bool hasDownloadedAdditionalInfo() const { return hasDownloadedAdditionalInfo_; }

    // Valid after the profile has arrived (empty before).
    QString username() const { return username_; }
    QString realName() const { return realName_; }
    QString location() const { return location_; }
    QUrl profileURL() const { return profileURL_; }
    QUrl photosURL() const { return photosURL_; }
    qint64 photosCount() const { return photosCount_; }
    qint64 iconServer() const { return iconServer_; }
    qint64 iconFarm() const { return iconFarm_; }

    // http(s)://farm<iconfarm>.staticflickr.com/<iconserver>/buddyicons/<nsid>.jpg
    // when the account has an icon, else the service's default icon
    // https://www.flickr.com/images/buddyicon.gif (also before the profile has
    // arrived). A client whose host name carries a scheme (the sample service)
    // gets the same paths from that server: <server>/farm<iconfarm>/<iconserver>/
    // buddyicons/<nsid>.jpg and <server>/images/buddyicon.gif.
    QUrl buddyIconURL() const;

    // Fills the profile from the "person" object of a flickr.people.getInfo
    // answer; false when it is not one.
    bool applyPersonInfo(const QJsonObject& person);

Q_SIGNALS:
    void additionalInfoChanged();

private:
    void finishRequest(QNetworkReply* reply);

    const QString nsid_;
    QMAccountDelegate* delegate_ = nullptr;
    QPointer<QNetworkReply> reply_;
    quint64 generation_ = 0;
    bool hasDownloadedAdditionalInfo_ = false;
    QString username_;
    QString realName_;
    QString location_;
    QUrl profileURL_;
    QUrl photosURL_;
    qint64 photosCount_ = 0;
    qint64 iconServer_ = 0;
    qint64 iconFarm_ = 0;
    QUrl iconBase_;
};
