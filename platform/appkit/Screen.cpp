/*
 * Answers questions about a screen through a guarded pointer, which turns null when Qt destroys
 * the screen; the queries then give empty values, a scale of 1.0 or an id of 0. The display id
 * takes the longest path: the output name becomes a list of candidate connector names, and these
 * are looked up among the folders under the sysfs root. Nothing is cached, so each request for an
 * id reads the file system again.
 */
#include "appkit/Screen.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QWidget>
#include <QWindow>

namespace platform {

namespace {

// The DRM connector names that an output name may stand for, best first.
// X servers name outputs after the kernel's connectors, except that HDMI type
// A is plain "HDMI", and some drivers leave out the dash ("HDMI1", "DP1").
QStringList connectorNamesFor(const QString& outputName)
{
    QStringList names{outputName};
    static const QRegularExpression split(QStringLiteral("^([A-Za-z]+(?:-[A-Z])?)-?(\\d+)$"));
    const QRegularExpressionMatch m = split.match(outputName);
    // "HDMI1" splits into "HDMI" and "1" and adds "HDMI-A-1"; "DP1" adds "DP-1". "DP-1" rebuilds
    // to itself and is not added twice.
    if (m.hasMatch()) {
        QString type = m.captured(1);
        const QString index = m.captured(2);
        if (type.compare(QLatin1String("HDMI"), Qt::CaseInsensitive) == 0)
            type = QStringLiteral("HDMI-A");
        const QString name = type + QLatin1Char('-') + index;
        if (!names.contains(name))
            names << name;
    }
    return names;
}

} // namespace

Screen::Screen(QScreen* screen) : screen_(screen) {}

QList<Screen> Screen::screens()
{
    QList<Screen> list;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary)
        list << Screen(primary);
    // The primary screen is already in the list, so it is skipped here to appear once.
    const auto all = QGuiApplication::screens();
    for (QScreen* screen : all)
        if (screen != primary)
            list << Screen(screen);
    return list;
}

Screen Screen::mainScreen()
{
    if (QWidget* window = QApplication::activeWindow()) {
        if (QWindow* handle = window->windowHandle(); handle && handle->screen())
            return Screen(handle->screen());
        if (QScreen* screen = window->screen())
            return Screen(screen);
    }
    // Without an active window this is the primary screen, and the result is invalid when there is
    // none.
    return Screen(QGuiApplication::primaryScreen());
}

QString Screen::name() const
{
    return screen_ ? screen_->name() : QString();
}

QRect Screen::frame() const
{
    return screen_ ? screen_->geometry() : QRect();
}

QRect Screen::visibleFrame() const
{
    return screen_ ? screen_->availableGeometry() : QRect();
}

double Screen::backingScaleFactor() const
{
    return screen_ ? screen_->devicePixelRatio() : 1.0;
}

QVariantMap Screen::deviceDescription() const
{
    QVariantMap description;
    if (!screen_)
        return description;
    description.insert(QStringLiteral("NSScreenNumber"), QVariant::fromValue<quint32>(displayID()));
    description.insert(QStringLiteral("NSDeviceSize"), screen_->geometry().size());
    description.insert(QStringLiteral("NSDeviceResolution"),
                       QSizeF(screen_->physicalDotsPerInchX(), screen_->physicalDotsPerInchY()));
    return description;
}

quint32 Screen::displayID() const
{
    return screen_ ? displayIDForOutputName(screen_->name()) : 0;
}

quint32 Screen::displayIDForOutputName(const QString& outputName, const QString& sysfsRoot)
{
    // The name is compared with folder names, which cannot contain a slash, so such a name could
    // never match.
    if (outputName.isEmpty() || outputName.contains(QLatin1Char('/')))
        return 0;
    const QDir drm(sysfsRoot + QStringLiteral("/class/drm"));
    QStringList entries = drm.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    static const QRegularExpression connector(QStringLiteral("^card\\d+-(.+)$"));
    // Candidates form the outer loop so that the exact output name, on whichever card, wins over a
    // rewritten one. Within a candidate, folders go in name order.
    for (const QString& wanted : connectorNamesFor(outputName)) {
        for (const QString& entry : std::as_const(entries)) {
            // "card1-HDMI-A-1" captures "HDMI-A-1"; a plain "card1" has no connector part and is
            // passed over.
            const QRegularExpressionMatch m = connector.match(entry);
            if (!m.hasMatch() || m.captured(1) != wanted)
                continue;
            QFile file(drm.filePath(entry) + QStringLiteral("/connector_id"));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            bool ok = false;
            // Trimming removes the line end that would make the conversion fail. An unreadable or
            // non-numeric id does not end the search.
            const quint32 id = QString::fromLatin1(file.read(32)).trimmed().toUInt(&ok);
            if (ok)
                return id;
        }
    }
    return 0;
}

} // namespace platform
