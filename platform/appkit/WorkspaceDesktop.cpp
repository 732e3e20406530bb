// The workspace's desktop actions: revealing a file in the file manager,
// setting a screen's desktop picture, and finding an installed application
// by its identifier. Programs are always started with argument lists; no
// command line is ever built from a file name.
#include "appkit/Workspace.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <langinfo.h>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextStream>

namespace platform::Workspace {

namespace {

// Codes of the Cocoa error domain used here.
constexpr qint64 kNoSuchFile = 4;             // NSFileNoSuchFileError
constexpr qint64 kUnsupportedScheme = 262;    // NSFileReadUnsupportedSchemeError
constexpr qint64 kWriteFailed = 512;          // NSFileWriteUnknownError
constexpr qint64 kUnsupported = 3328;         // NSFeatureUnsupportedError

// Callers may pass a null error and still call this before returning false; the details are then
// dropped.
void fail(Error* error, qint64 code, const QString& description, const QString& path = QString())
{
    if (!error)
        return;
    QVariantMap info { { ErrorKey::LocalizedDescription, description } };
    if (!path.isEmpty())
        info.insert(ErrorKey::FilePath, path);
    *error = Error(ErrorDomain::Cocoa, code, info);
}

// Runs program with arguments and waits for it; answers whether it ran and
// ended with status 0. Its standard output goes to output when given.
bool run(const QString& program, const QStringList& arguments, QString* output, QString* problem)
{
    // Looking the program up first gives a missing tool its own message. problem must not be null,
    // since each failing path writes to it; output may be.
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        *problem = QStringLiteral("%1 is not installed").arg(program);
        return false;
    }
    QProcess process;
    // Qt hands arguments over as UTF-8. The desktops' tools read them in the
    // locale's encoding, so under a locale that is not UTF-8 (the plain C
    // locale, say) a file name with non-ASCII letters would be refused or
    // garbled: they get a UTF-8 character type of their own.
    if (!QByteArray(nl_langinfo(CODESET)).contains("UTF-8")) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // LC_ALL overrides every single category, so the LC_CTYPE set next would have no effect
        // while it is present.
        environment.remove(QStringLiteral("LC_ALL"));
        environment.insert(QStringLiteral("LC_CTYPE"), QStringLiteral("C.UTF-8"));
        process.setProcessEnvironment(environment);
    }
    process.start(path, arguments);
    // The calling thread waits here, up to 10 seconds for the start and 30 more for the end. A
    // program that overruns is killed and then waited for, so that it is gone before process is
    // destroyed.
    if (!process.waitForStarted(10000) || !process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        *problem = QStringLiteral("%1 did not run: %2").arg(program, process.errorString());
        return false;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput());
    // The exit code means something only after a normal exit, so a crash is tested separately.
    // With status 1 and "No such schema" on standard error, the message reads "gsettings failed
    // (status 1): No such schema". The output was already stored above, so callers must go by the
    // result before they use it.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString message = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        *problem = QStringLiteral("%1 failed (status %2)%3").arg(program, QString::number(process.exitCode()),
                       message.isEmpty() ? QString() : QStringLiteral(": ") + message);
        return false;
    }
    return true;
}

enum class Desktop { Unknown, GNOME, KDE, XFCE };

Desktop currentDesktop(QString* names)
{
    *names = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    // The variable is a colon-separated list and the first known name decides: "ubuntu:GNOME"
    // passes over "ubuntu" and answers GNOME. The raw text stays in names for the caller's error
    // message.
    for (const QString& name : names->split(u':', Qt::SkipEmptyParts)) {
        const QString n = name.trimmed().toUpper();
        if (n == QLatin1String("KDE"))
            return Desktop::KDE;
        if (n == QLatin1String("XFCE"))
            return Desktop::XFCE;
        if (n == QLatin1String("GNOME") || n == QLatin1String("GNOME-CLASSIC") || n == QLatin1String("GNOME-FLASHBACK")
            || n == QLatin1String("UNITY") || n == QLatin1String("BUDGIE"))
            return Desktop::GNOME;
    }
    return Desktop::Unknown;
}

// A string in GVariant's text form, as gsettings reads its values.
QString gvariantString(const QString& text)
{
    QString quoted = text;
    // Backslashes are doubled before quotes are escaped. In the other order the backslash put
    // before a quote would itself be doubled, and the quote would end the string early. The text
    // it's becomes 'it\'s'.
    quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + quoted + u'\'';
}

bool setGnomeBackground(const QString& path, Error* error)
{
    const QString schema = QStringLiteral("org.gnome.desktop.background");
    const QString uri = gvariantString(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    QString problem;
    if (!run(QStringLiteral("gsettings"), { QStringLiteral("set"), schema, QStringLiteral("picture-uri"), uri }, nullptr, &problem)) {
        fail(error, kWriteFailed, QStringLiteral("The desktop picture could not be set: %1.").arg(problem), path);
        return false;
    }
    // Newer GNOME keeps a second picture for the dark style.
    QString keys;
    // Only a failed write to an existing dark key counts as an error. If the keys cannot be
    // listed, or the dark key is not among them, the && chain stops and the function answers true,
    // because the main picture is already set. For the same reason a failure here leaves the main
    // picture changed.
    if (run(QStringLiteral("gsettings"), { QStringLiteral("list-keys"), schema }, &keys, &problem)
        && keys.split(u'\n').contains(QStringLiteral("picture-uri-dark"))
        && !run(QStringLiteral("gsettings"), { QStringLiteral("set"), schema, QStringLiteral("picture-uri-dark"), uri }, nullptr, &problem)) {
        fail(error, kWriteFailed, QStringLiteral("The desktop picture could not be set: %1.").arg(problem), path);
        return false;
    }
    return true;
}

// A value as a JavaScript literal: JSON, with the two line separators that
// older script engines end lines at escaped as well.
QString javaScriptLiteral(const QJsonValue& value)
{
    // QJsonDocument takes only an array or object at its top level, so the value is wrapped in a
    // one-element array and the brackets are cut off again: ["a"] becomes "a", quotes included.
    QString json = QString::fromUtf8(QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact));
    json = json.mid(1, json.size() - 2);
    json.replace(QChar(0x2028), QStringLiteral("\\u2028")).replace(QChar(0x2029), QStringLiteral("\\u2029"));
    return json;
}

// The script runs inside the Plasma shell. It first picks the desktops whose screen geometry
// equals the wanted frame in all four numbers, then falls back to the screen index if none does,
// and throws if that finds nothing either. The order matters because the shell may number its
// screens differently from screenIndex.
bool setPlasmaBackground(const QString& path, const Screen& screen, int screenIndex, Error* error)
{
    // All six values go into one arg() call, which replaces the placeholders in a single pass. The
    // encoded address can hold text such as "%20", and chained arg() calls would take the "%2" or
    // "%20" in it for a placeholder and spoil both the address and the script.
    const QRect frame = screen.frame();
    // The picture's address reaches the script only as a JSON string literal.
    const QString script = QStringLiteral(
        "var image = %1;\n"
        "var want = { x: %2, y: %3, width: %4, height: %5 };\n"
        "var index = %6;\n"
        "var all = desktops();\n"
        "var chosen = all.filter(function (d) {\n"
        "    var g = screenGeometry(d.screen);\n"
        "    return g && g.x == want.x && g.y == want.y && g.width == want.width && g.height == want.height;\n"
        "});\n"
        "if (chosen.length == 0)\n"
        "    chosen = all.filter(function (d) { return d.screen == index; });\n"
        "if (chosen.length == 0)\n"
        "    throw new Error('no desktop on that screen');\n"
        "chosen.forEach(function (d) {\n"
        "    d.wallpaperPlugin = 'org.kde.image';\n"
        "    d.currentConfigGroup = ['Wallpaper', 'org.kde.image', 'General'];\n"
        "    d.writeConfig('Image', image);\n"
        "});\n")
        .arg(javaScriptLiteral(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)), QString::number(frame.x()),
             QString::number(frame.y()), QString::number(frame.width()), QString::number(frame.height()),
             QString::number(screenIndex));

    QDBusConnection bus = QDBusConnection::sessionBus();
    // A missing bus is reported as unsupported, while an error reply from the shell further down
    // is reported as a failed write.
    if (!bus.isConnected()) {
        fail(error, kUnsupported, QStringLiteral("The desktop picture could not be set: there is no session bus."), path);
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.plasmashell"), QStringLiteral("/PlasmaShell"),
                                                       QStringLiteral("org.kde.PlasmaShell"), QStringLiteral("evaluateScript"));
    call << script;
    // Blocks the caller for up to 15 seconds. A timeout or an absent Plasma shell also arrives as
    // an error message, so the one test below covers these cases too.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 15000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        fail(error, kWriteFailed, QStringLiteral("The desktop picture could not be set: Plasma answered: %1").arg(reply.errorMessage()), path);
        return false;
    }
    return true;
}

// Lists the channel's properties, keeps the picture entries of this monitor and writes the path to
// each, so the picture changes on every workspace that has an entry.
bool setXfceBackground(const QString& path, const Screen& screen, Error* error)
{
    const QString channel = QStringLiteral("xfce4-desktop");
    QString list, problem;
    if (!run(QStringLiteral("xfconf-query"), { QStringLiteral("-c"), channel, QStringLiteral("-l") }, &list, &problem)) {
        fail(error, kWriteFailed, QStringLiteral("The desktop picture could not be set: %1.").arg(problem), path);
        return false;
    }
    // One picture per monitor and workspace: /backdrop/screen0/monitor<output>/workspace<n>/last-image.
    const QString monitor = QStringLiteral("monitor") + screen.name();
    QStringList properties;
    for (const QString& line : list.split(u'\n', Qt::SkipEmptyParts)) {
        // The leading slash makes the first part empty:
        // "/backdrop/screen0/monitorHDMI-1/workspace0/last-image" gives six parts, with "backdrop"
        // at index 1 and the monitor at index 3. The monitor must match in full, so "monitorDP-1"
        // does not also pick "monitorDP-10".
        const QStringList parts = line.trimmed().split(u'/');
        if (parts.size() == 6 && parts[1] == QLatin1String("backdrop") && parts[3] == monitor
            && parts[4].startsWith(QLatin1String("workspace")) && parts[5] == QLatin1String("last-image"))
            properties << line.trimmed();
    }
    QList<QStringList> commands;
    // With no entry for this monitor yet, one is created for workspace 0. A new property needs -n
    // and a type, which the plain writes to existing properties below leave out.
    if (properties.isEmpty()) {
        commands << QStringList { QStringLiteral("-c"), channel, QStringLiteral("-p"),
                                  QStringLiteral("/backdrop/screen0/%1/workspace0/last-image").arg(monitor),
                                  QStringLiteral("-n"), QStringLiteral("-t"), QStringLiteral("string"), QStringLiteral("-s"), path };
    }
    for (const QString& property : properties)
        commands << QStringList { QStringLiteral("-c"), channel, QStringLiteral("-p"), property, QStringLiteral("-s"), path };
    // Stops at the first failing write, so workspaces handled before it keep the new picture
    // although the function answers false.
    for (const QStringList& arguments : commands) {
        if (!run(QStringLiteral("xfconf-query"), arguments, nullptr, &problem)) {
            fail(error, kWriteFailed, QStringLiteral("The desktop picture could not be set: %1.").arg(problem), path);
            return false;
        }
    }
    return true;
}

// ---- desktop entries

QString unescapeDesktopValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    // Both characters of an escape are consumed in one pass, so an escaped backslash followed by n
    // gives a backslash and an n, not a line break. An unknown escape yields its second character,
    // and a lone backslash at the end is kept.
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != u'\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar n = value[++i];
        switch (n.unicode()) {
        case 's': out += u' '; break;
        case 'n': out += u'\n'; break;
        case 't': out += u'\t'; break;
        case 'r': out += u'\r'; break;
        default: out += n; break;
        }
    }
    return out;
}

// A file that cannot be opened gives an empty map, which applicationOfEntry then turns down
// because it has no Type. When a key is repeated, the last value stays.
QMap<QString, QString> readDesktopEntry(const QString& path)
{
    QMap<QString, QString> entry;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return entry;
    bool inGroup = false;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            // The next header after the main group ends the reading. Without this, the Exec line
            // of a following "[Desktop Action ...]" group would replace the application's own.
            if (inGroup)
                break;
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        // Splits at the first equals sign only, so "Exec=app --mode=x" keeps "app --mode=x" as its
        // value. A line that starts with the sign has no key and is skipped.
        const qsizetype eq = line.indexOf(u'=');
        if (inGroup && eq > 0)
            entry.insert(line.left(eq).trimmed(), unescapeDesktopValue(line.mid(eq + 1).trimmed()));
    }
    return entry;
}

// The program of an Exec line: its first argument, quoted or not.
QString execProgram(const QString& exec)
{
    QString program;
    qsizetype i = 0;
    while (i < exec.size() && exec[i].isSpace())
        ++i;
    // A quoted program may contain spaces: "/opt/My App/run" %U gives /opt/My App/run. Inside the
    // quotes a backslash makes the next character literal. This is a second level of escaping, on
    // top of the one readDesktopEntry has already undone. A missing end quote takes the rest of
    // the line.
    if (i < exec.size() && exec[i] == u'"') {
        for (++i; i < exec.size() && exec[i] != u'"'; ++i) {
            if (exec[i] == u'\\' && i + 1 < exec.size())
                ++i;
            program += exec[i];
        }
    } else {
        while (i < exec.size() && !exec[i].isSpace())
            program += exec[i++];
    }
    return program;
}

QString resolveProgram(const QString& program)
{
    if (program.isEmpty())
        return QString();
    // A name with a slash is accepted only as an absolute path to an executable file, since a
    // relative one would depend on the current folder. A bare name is looked up in PATH, and a
    // null QString comes back when it is not found.
    if (program.contains(u'/')) {
        const QFileInfo info(program);
        return info.isAbsolute() && info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
    }
    return QStandardPaths::findExecutable(program);
}

// The installed program of a usable application entry, else a null QString.
QString applicationOfEntry(const QMap<QString, QString>& entry)
{
    if (entry.value(QStringLiteral("Type")) != QLatin1String("Application")
        || entry.value(QStringLiteral("Hidden")).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return QString();
    // TryExec is only a test of whether the application is installed; the path answered comes from
    // Exec, even when the two name different programs.
    const QString tryExec = entry.value(QStringLiteral("TryExec"));
    if (!tryExec.isEmpty() && resolveProgram(tryExec).isEmpty())
        return QString();
    return resolveProgram(execProgram(entry.value(QStringLiteral("Exec"))));
}

QStringList applicationFolders()
{
    // The user's own folder goes first, so its entries take precedence over those of the system.
    // An unset variable and an empty one both get the default.
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty())
        home = QDir::homePath() + QStringLiteral("/.local/share");
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    QStringList folders { home + QStringLiteral("/applications") };
    for (const QString& dir : dirs.split(u':', Qt::SkipEmptyParts))
        folders << dir + QStringLiteral("/applications");
    // Keeps the first of equal folders, so the order of precedence stays intact and no folder is
    // searched twice.
    folders.removeDuplicates();
    return folders;
}

} // namespace

// True from the bus path means only that the request was sent: the reply comes later through the
// event loop, and the outcome of the fallback is not reported. Without a bus, the result of
// opening the folder is returned directly.
bool selectFile(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return false;
    const QUrl fileURL = QUrl::fromLocalFile(info.absoluteFilePath());
    const QUrl folderURL = QUrl::fromLocalFile(info.absolutePath());

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return QDesktopServices::openUrl(folderURL);
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    // ShowItems takes a list of addresses and a startup id, which is left empty.
    call << QStringList { fileURL.toString(QUrl::FullyEncoded) } << QString();
    // Without a file manager that answers, the folder opens instead.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000), QCoreApplication::instance());
    // The watcher belongs to the application object because it must outlive this function, and it
    // deletes itself once the reply or the 10-second timeout has come. The folder's address is
    // captured by value for the same reason.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [folderURL](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (w->isError())
            QDesktopServices::openUrl(folderURL);
    });
    return true;
}

bool setDesktopImageURL(const QUrl& image, const Screen& screen, const QVariantMap& options, Error* error)
{
    // The desktops' own scaling applies: options (scaling, fill colour) have
    // no common counterpart there.
    Q_UNUSED(options);
    // The address, the file and the screen are checked before any desktop is contacted, so these
    // failures change nothing.
    if (!image.isLocalFile()) {
        fail(error, kUnsupportedScheme, QStringLiteral("Only a file on this computer can be the desktop picture."));
        return false;
    }
    const QFileInfo info(image.toLocalFile());
    if (!info.isFile() || !info.isReadable()) {
        fail(error, kNoSuchFile, QStringLiteral("The picture “%1” does not exist or cannot be read.").arg(info.fileName()),
             info.absoluteFilePath());
        return false;
    }
    const QString path = info.absoluteFilePath();
    const QList<Screen> screens = Screen::screens();
    // The position among the attached screens serves twice: -1 shows that the screen is gone, and
    // otherwise the Plasma script uses it when no geometry matches.
    const int screenIndex = int(screens.indexOf(screen));
    if (!screen.isValid() || screenIndex < 0) {
        fail(error, kUnsupported, QStringLiteral("The desktop picture could not be set: the screen is not attached."), path);
        return false;
    }
    QString names;
    switch (currentDesktop(&names)) {
    case Desktop::GNOME:
        return setGnomeBackground(path, error);   // one picture spans every screen there
    case Desktop::KDE:
        return setPlasmaBackground(path, screen, screenIndex, error);
    case Desktop::XFCE:
        return setXfceBackground(path, screen, error);
    case Desktop::Unknown:
        break;
    }
    fail(error, kUnsupported,
         names.isEmpty() ? QStringLiteral("The desktop picture cannot be set: the desktop environment is not known.")
                         : QStringLiteral("The desktop picture cannot be set on this desktop (%1).").arg(names),
         path);
    return false;
}

// Looks in two passes: first for an entry file named after the identifier, then through the
// contents of all entries. Null comes back for an unknown identifier and for one whose program is
// not installed.
QString absolutePathForAppBundleWithIdentifier(const QString& identifier)
{
    // The identifier becomes part of a file name below, so a slash is refused; otherwise "../x"
    // would lead out of the applications folder.
    if (identifier.isEmpty() || identifier.contains(u'/'))
        return QString();
    const QStringList folders = applicationFolders();
    // The entry named after the identifier wins, in the folders' order.
    for (const QString& folder : folders) {
        const QString path = folder + u'/' + identifier + QStringLiteral(".desktop");
        if (QFileInfo::exists(path))
            return applicationOfEntry(readDesktopEntry(path));   // an earlier folder's entry hides later ones
    }
    for (const QString& folder : folders) {
        // Subfolders are searched too, and each entry file is read until one matches, which makes
        // this the slow path. Unlike in the first pass, a match whose program is missing or hidden
        // does not end the search, so a later entry with the same identifier can still answer.
        QDirIterator it(folder, { QStringLiteral("*.desktop") }, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QMap<QString, QString> entry = readDesktopEntry(it.next());
            if (entry.value(QStringLiteral("X-Bundle-Identifier")) == identifier
                || entry.value(QStringLiteral("StartupWMClass")) == identifier) {
                const QString program = applicationOfEntry(entry);
                if (!program.isEmpty())
                    return program;
            }
        }
    }
    return QString();
}

} // namespace platform::Workspace
