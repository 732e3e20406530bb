#pragma once
// Stand-ins for the desktop's command-line tools: small shell scripts put
// first on PATH that record every argument they get (NUL-separated, one
// record per run) and answer as told.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

class FakeTools {
public:
    FakeTools()
    {
        QDir().mkpath(bin());
        originalPath_ = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin()) + ':' + originalPath_);
    }
    ~FakeTools() { qputenv("PATH", originalPath_); }

    QString bin() const { return dir_.filePath(QStringLiteral("bin")); }
    QString logPath(const QString& tool) const { return dir_.filePath(tool + QStringLiteral(".log")); }

    // Installs tool; body is shell text run after the arguments are logged.
    void install(const QString& tool, const QByteArray& body)
    {
        const QString path = bin() + u'/' + tool;
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write("#!/bin/sh\nlog='" + QFile::encodeName(logPath(tool)) + "'\n"
                   "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$log\"; done\nprintf '\\036' >> \"$log\"\n" + body + "\n");
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    void remove(const QString& tool) { QFile::remove(bin() + u'/' + tool); }

    // The argument lists of every run of tool, in order.
    QList<QStringList> runs(const QString& tool) const
    {
        QFile file(logPath(tool));
        QList<QStringList> result;
        if (!file.open(QIODevice::ReadOnly))
            return result;
        QList<QByteArray> records = file.readAll().split('\036');
        records.removeLast();   // after the last run's end
        for (const QByteArray& record : records) {
            QStringList args;
            QList<QByteArray> parts = record.split('\0');
            parts.removeLast();   // after the last argument's NUL
            for (const QByteArray& part : parts)
                args << QString::fromUtf8(part);
            result << args;
        }
        return result;
    }
    void clearLogs(const QString& tool) { QFile::remove(logPath(tool)); }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QByteArray originalPath_;
};
