#pragma once
// A session bus of the test's own: a dbus-daemon with a minimal
// configuration in a temporary folder, starting services (D-Bus activation)
// only from the service folder given to start(), if any. Start it before
// anything touches QDBusConnection::sessionBus(): the address is put into
// DBUS_SESSION_BUS_ADDRESS.
#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QFile>
#include <QString>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

class PrivateBus {
public:
    bool start(const QString& serviceDirectory = QString())
    {
        if (!dir_.isValid())
            return false;
        const QString config = dir_.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QStringLiteral(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:dir=%1</listen>%2\n"
            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                       .arg(dir_.path(), serviceDirectory.isEmpty()
                                             ? QString()
                                             : QStringLiteral("<servicedir>%1</servicedir>")
                                                   .arg(serviceDirectory.toHtmlEscaped()))
                       .toUtf8());
        file.close();
        QProcess daemon;
        daemon.start(QStringLiteral("dbus-daemon"), { QStringLiteral("--config-file=") + config, QStringLiteral("--fork"),
                                                      QStringLiteral("--print-address=1"), QStringLiteral("--print-pid=1") });
        if (!daemon.waitForFinished(30000) || daemon.exitCode() != 0)
            return false;
        const QList<QByteArray> lines = daemon.readAllStandardOutput().split('\n');
        if (lines.size() < 2)
            return false;
        address_ = lines.at(0).trimmed();
        pid_ = lines.at(1).trimmed().toLongLong();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_);
        return !address_.isEmpty() && pid_ > 0;
    }
    ~PrivateBus()
    {
        if (pid_ <= 0)
            return;
        // The daemon removes its socket on the way out: let it, before the
        // folder goes (it is not our child, so it cannot be waited for).
        ::kill(pid_t(pid_), SIGTERM);
        for (int i = 0; i < 500 && ::kill(pid_t(pid_), 0) == 0; ++i)
            ::usleep(10000);
    }
    QString address() const { return QString::fromUtf8(address_); }

private:
    QTemporaryDir dir_;
    QByteArray address_;
    qint64 pid_ = 0;
};
