/*
 * Builds a runnable copy of the build's program tree in a temporary folder, mostly out of symbolic
 * links, and prepares the settings and state files the program reads at its start. make() fills
 * the folder and program() gives the path to launch, which names a real file only after make() has
 * succeeded. The folder goes with the object, so the object must outlive the program's run. The
 * static functions work on the user's configuration and state folders instead, and belong before
 * the launch.
 */
#include "support/SampleProgram.h"

#include "foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace testsupport {

namespace {

// Links every entry of from into to, except those named in except.
bool linkEntries(const QString& from, const QString& to, const QStringList& except)
{
    const QDir source(from);
    // Only the top level is walked: a folder is linked as a whole, so whatever is written below it
    // lands in the source tree. Hidden entries are left out, as QDir::Hidden is not asked for. A
    // source folder that does not exist lists nothing and counts as success.
    for (const QFileInfo& entry : source.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        if (except.contains(entry.fileName()))
            continue;
        if (!QFile::link(entry.absoluteFilePath(), to + QLatin1Char('/') + entry.fileName()))
            return false;
    }
    return true;
}

// The property list with the string under each key replaced.
QString withStrings(QString plist, const QVariantMap& strings)
{
    for (auto it = strings.cbegin(); it != strings.cend(); ++it) {
        // The key is escaped to match literally, and the value ends at the next angle bracket.
        // White space, line breaks included, may stand between the key and its string. A key the
        // list does not have changes nothing.
        const QRegularExpression entry(QStringLiteral("(<key>%1</key>\\s*<string>)[^<]*(</string>)")
                                           .arg(QRegularExpression::escape(it.key())));
        // Escaped because the value goes into XML: a bare ampersand in a secret would make the
        // property list unreadable.
        QString value = it.value().toString().toHtmlEscaped();
        plist.replace(entry, QStringLiteral("\\1") + value + QStringLiteral("\\2"));
    }
    return plist;
}

} // namespace

SampleProgram::SampleProgram()
    : buildTree_(QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath())
{
}

bool SampleProgram::make(const QString& hostname, const QString& apiKey, const QString& sharedSecret)
{
    // False when the temporary folder could not be created.
    if (!dir_.isValid())
        return false;
    const QString root = dir_.path();
    const QString bin = root + QStringLiteral("/bin");
    const QString share = root + QStringLiteral("/share/pelorin");
    if (!QDir().mkpath(bin) || !QDir().mkpath(share))
        return false;
    // The executable is copied: it finds its libraries and resources beside
    // the file it really is.
    if (!QFile::copy(buildTree_ + QStringLiteral("/bin/Pelorin"), program()))
        return false;
    // The two exceptions differ in reason. The executable is already there as a copy, and a link
    // cannot take an existing name. Info.plist must be a file of its own, since writing through a
    // link would change the build's.
    if (!linkEntries(buildTree_ + QStringLiteral("/bin"), bin, {QStringLiteral("Pelorin")})
        || !QFile::link(buildTree_ + QStringLiteral("/lib"), root + QStringLiteral("/lib"))
        || !linkEntries(buildTree_ + QStringLiteral("/share/pelorin"), share, {QStringLiteral("Info.plist")}))
        return false;

    QFile original(buildTree_ + QStringLiteral("/share/pelorin/Info.plist"));
    QFile copy(share + QStringLiteral("/Info.plist"));
    if (!original.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly))
        return false;
    const QString plist = withStrings(QString::fromUtf8(original.readAll()),
                                      {{QStringLiteral("PLFlickrAPIHost"), hostname},
                                       {QStringLiteral("PLFlickrAPIKey"), apiKey},
                                       {QStringLiteral("PLFlickrSharedSecret"), sharedSecret}});
    // An empty result counts as failure too, since write() then returns 0, not -1.
    return copy.write(plist.toUtf8()) > 0;
}

QString SampleProgram::program() const
{
    return dir_.path() + QStringLiteral("/bin/Pelorin");
}

bool SampleProgram::writeSettings(const QVariantMap& values)
{
    // The folder is worked out from this process's environment, so the program has to be started
    // with the same home and XDG folders to find the file.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                           + QStringLiteral("/Pelorin");
    if (!QDir().mkpath(folder))
        return false;
    platform::UserDefaults settings(folder + QStringLiteral("/Pelorin.conf"));
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setObject(it.value(), it.key());
    return settings.synchronize();
}

bool SampleProgram::forgetWindowState()
{
    // A variable that is set but empty counts as unset, and the default below the home folder is
    // used.
    QString folder = qEnvironmentVariable("XDG_STATE_HOME");
    if (folder.isEmpty())
        folder = QDir::homePath() + QStringLiteral("/.local/state");
    const QString path = folder + QStringLiteral("/Pelorin/SearchWindow.json");
    // No file is success as well, so the first run passes; remove() alone would fail on a missing
    // file.
    return !QFileInfo::exists(path) || QFile::remove(path);
}

QVariantMap SampleProgram::quietStart()
{
    return {{QStringLiteral("PLHasShownWelcomeScreenOnce"), true},
            {QStringLiteral("PLShowWelcomeScreenAtStartup"), false}};
}

} // namespace testsupport
