#include "components/CrashReportRedaction.h"

#include <QDir>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace platform {

namespace {

const QString kProgramLine = QStringLiteral("Program: ");
const QString kBacktraceTitle = QStringLiteral("Backtrace:");
const QString kMapTitle = QStringLiteral("Memory map:");
const QString kSymbolisedTitle = QStringLiteral("Symbolised backtrace:");

// The folder that holds the program's own files.
QString programTree(const QString& program)
{
    if (!program.startsWith(u'/'))
        return QString();
    QString folder = QDir::cleanPath(program).section(u'/', 0, -2);
    if (folder.endsWith(QLatin1String("/bin")))
        folder.chop(4);
    return folder.isEmpty() ? QString() : folder;
}

// The program's own files: its programs, libraries and plug-ins, and its
// resources (not whatever else shares the prefix, such as a home folder's
// data under ~/.local/share).
bool isOwnFile(const QString& file, const QString& tree)
{
    static const QStringList ownFolders { QStringLiteral("/bin/"), QStringLiteral("/lib/"), QStringLiteral("/lib64/"),
                                          QStringLiteral("/libexec/"), QStringLiteral("/plugins/"),
                                          QStringLiteral("/share/pelorin/") };
    if (tree.isEmpty() || file.contains(QLatin1String("/../")) || file.contains(QLatin1String("/./")))
        return false;
    return std::any_of(ownFolders.begin(), ownFolders.end(),
                       [&](const QString& folder) { return file.startsWith(tree + folder); });
}

bool isSharedLibrary(const QString& fileName)
{
    static const QRegularExpression library(QStringLiteral("\\.so(\\.[0-9.]+)?$"));
    return library.match(fileName).hasMatch();
}

// How a mapped file or a backtrace's module may be named: as it stands
// (the program's own, or the kernel's "[heap]" and the like), by its file
// name (another library), or not at all.
QString nameFor(const QString& path, const QString& tree)
{
    if (path.isEmpty() || path.startsWith(u'['))
        return path;
    QString file = path;
    QString deleted;
    if (file.endsWith(QLatin1String(" (deleted)"))) {
        deleted = QStringLiteral(" (deleted)");
        file.chop(deleted.size());
    }
    if (!file.startsWith(u'/')) {
        // A library already named by its file name stays so; "anon_inode:"
        // and the like carry names of their own.
        return !file.contains(u'/') && isSharedLibrary(file) ? path : QString();
    }
    if (isOwnFile(file, tree))
        return path;
    const QString fileName = file.section(u'/', -1);
    return isSharedLibrary(fileName) ? fileName + deleted : QString();
}

} // namespace

QString redactedCrashReport(const QString& reportText)
{
    static const QRegularExpression mapLine(
        QStringLiteral("^([0-9a-f]+-[0-9a-f]+\\s+\\S+\\s+[0-9a-f]+\\s+\\S+\\s+\\d+)(?:(\\s+)(.*))?$"));
    // backtrace_symbols_fd: "<module>(<symbol>+<offset>) [<address>]"
    static const QRegularExpression frameLine(QStringLiteral("^(.*)(\\([^()]*\\)\\s*\\[0x[0-9a-f]+\\]\\s*)$"));

    QStringList lines = reportText.split(u'\n');
    QString tree;
    enum class Part { Header, Backtrace, Map, Rest } part = Part::Header;
    for (QString& line : lines) {
        if (part == Part::Header && line.startsWith(kProgramLine))
            tree = programTree(line.mid(kProgramLine.size()));
        if (line == kBacktraceTitle) {
            part = Part::Backtrace;
            continue;
        }
        if (line == kMapTitle) {
            part = Part::Map;
            continue;
        }
        if (line == kSymbolisedTitle) {
            part = Part::Rest;
            continue;
        }
        if (part == Part::Map) {
            const auto m = mapLine.match(line);
            if (m.hasMatch()) {
                const QString name = nameFor(m.captured(3), tree);
                line = name.isEmpty() ? m.captured(1) : m.captured(1) + m.captured(2) + name;
            } else {
                line.clear();   // not a line of the map: nothing to show of it
            }
        } else if (part == Part::Backtrace) {
            const auto m = frameLine.match(line);
            if (m.hasMatch())
                line = nameFor(m.captured(1), tree) + m.captured(2);
            else if (!line.startsWith(u'['))
                line.clear();
        }
    }
    return lines.join(u'\n');
}

} // namespace platform
