#pragma once
// Screens over QScreen, with the primary screen first. Geometry is in the
// window system's coordinates (y grows downwards, as Qt's). A screen's
// device description carries "NSScreenNumber": its display id, the id of the
// kernel's DRM connector that drives it (0 when it cannot be found), which is
// what CopyLocalDisplayName takes.
#include <QList>
#include <QRect>
#include <QString>
#include <QVariantMap>
#include <QPointer>
#include <QScreen>
#include <memory>

namespace platform {

class Screen {
public:
    static QList<Screen> screens();      // primary first
    static Screen mainScreen();          // the screen of the active window, else the primary
    explicit Screen(QScreen* screen = nullptr);

    bool isValid() const { return !screen_.isNull(); }
    QScreen* qscreen() const { return screen_; }
    QString name() const;                // the output name, e.g. "HDMI-1"
    QRect frame() const;
    QRect visibleFrame() const;
    double backingScaleFactor() const;
    QVariantMap deviceDescription() const;   // "NSScreenNumber" -> quint32
    quint32 displayID() const;

    // The DRM connector id for an output name, read under sysfsRoot
    // (normally "/sys"): the connector folder <root>/class/drm/cardN-<name>
    // (output names are matched loosely: "HDMI-1" finds "HDMI-A-1") and its
    // "connector_id" file. 0 when not found.
    static quint32 displayIDForOutputName(const QString& outputName, const QString& sysfsRoot = QStringLiteral("/sys"));

    bool operator==(const Screen& o) const { return screen_ == o.screen_; }

private:
    QPointer<QScreen> screen_;
};

} // namespace platform
