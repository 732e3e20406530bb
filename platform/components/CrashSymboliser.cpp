/*
 * Adds function names and source places to a stored crash report. symboliseReportFile() cuts the
 * backtrace and the memory map out of the text, has symbolise() resolve them, and appends the
 * result behind a marker that keeps a later call from doing it again. symbolise() finds the mapped
 * file each address belongs to, runs addr2line once per file and puts the answers back in the
 * order of the backtrace. Frames that cannot be resolved keep their raw line, and without
 * addr2line the report stays as it is.
 */
#include "components/CrashSymboliser.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

#include <map>

namespace platform::CrashSymboliser {

namespace {

// Both written to the report and searched for in it: with a different text here, reports already
// processed would be symbolised a second time.
const QString kSymbolisedMarker = QStringLiteral("Symbolised backtrace:\n");

// One file-backed range of the process's memory; end is exclusive, and offset is where in the file
// the range begins.
struct Mapping {
    quint64 start = 0, end = 0, offset = 0;
    QString path;
};

QList<Mapping> parseMaps(const QString& text)
{
    // Captures start, end, file offset and path. The path must begin with a slash, so anonymous
    // memory and entries such as [stack] are skipped, and addresses in them find no module.
    static const QRegularExpression line(QStringLiteral(
        "^([0-9a-f]+)-([0-9a-f]+)\\s+\\S+\\s+([0-9a-f]+)\\s+\\S+\\s+\\d+\\s+(/.*)$"));
    QList<Mapping> maps;
    for (const QString& l : text.split(u'\n')) {
        const auto m = line.match(l);
        if (!m.hasMatch())
            continue;
        maps.append({ m.captured(1).toULongLong(nullptr, 16), m.captured(2).toULongLong(nullptr, 16),
                      m.captured(3).toULongLong(nullptr, 16), m.captured(4).trimmed() });
    }
    return maps;
}

// Whether the ELF file at path is a fixed-address executable (ET_EXEC),
// whose addresses need no relocation.
bool isFixedAddressExecutable(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // The ELF type field is the two bytes after the 16-byte identification, read here low byte
    // first; 2 is ET_EXEC. Shared libraries and position-independent executables have type 3 and
    // give false, as does a file that cannot be read.
    const QByteArray head = f.read(18);
    return head.size() == 18 && head.startsWith("\x7f" "ELF") && quint8(head[16]) == 2 && head[17] == 0;
}

// Returns the text after the first occurrence of title up to the nearest of nextTitles, or to the
// end when none follows. A missing title gives an empty string.
QString section(const QString& text, const QString& title, const QStringList& nextTitles)
{
    const qsizetype start = text.indexOf(title);
    if (start < 0)
        return QString();
    const qsizetype from = start + title.size();
    qsizetype end = text.size();
    for (const QString& next : nextTitles) {
        const qsizetype at = text.indexOf(next, from);
        if (at >= 0 && at < end)
            end = at;
    }
    return text.mid(from, end - from);
}

} // namespace

QString symbolise(const QString& backtrace, const QString& maps)
{
    const QString addr2line = QStandardPaths::findExecutable(QStringLiteral("addr2line"));
    if (addr2line.isEmpty())
        return QString();
    static const QRegularExpression addressPattern(QStringLiteral("\\[0x([0-9a-f]+)\\]\\s*$"));
    const QList<Mapping> mappings = parseMaps(maps);

    struct Frame { QString module; quint64 address = 0; QString line; QString symbol; };
    QList<Frame> frames;
    std::map<QString, QList<int>> byModule;
    for (const QString& line : backtrace.split(u'\n', Qt::SkipEmptyParts)) {
        Frame frame;
        frame.line = line;
        const auto m = addressPattern.match(line);
        if (m.hasMatch()) {
            // A return address points after the call: step back into it.
            const quint64 absolute = m.captured(1).toULongLong(nullptr, 16);
            const quint64 lookup = frames.isEmpty() ? absolute : absolute - 1;
            for (const Mapping& map : mappings) {
                if (lookup >= map.start && lookup < map.end) {
                    frame.module = map.path;
                    // For a relocated module the address becomes a position in its file: with a
                    // range starting at 0x7f0000001000 and offset 0x1000, 0x7f0000001234 becomes
                    // 0x1234.
                    frame.address = isFixedAddressExecutable(map.path) ? lookup : lookup - map.start + map.offset;
                    break;
                }
            }
        }
        // Must come before the append below, while the size of frames is still this frame's index.
        if (!frame.module.isEmpty())
            byModule[frame.module].append(int(frames.size()));
        frames.append(frame);
    }
    for (const auto& [module, indexes] : byModule) {
        QStringList arguments { QStringLiteral("-C"), QStringLiteral("-f"), QStringLiteral("-e"), module };
        for (int i : indexes)
            arguments << QStringLiteral("0x") + QString::number(frames[i].address, 16);
        QProcess process;
        process.start(addr2line, arguments);
        // Waits up to 30 seconds per module, blocking the calling thread. On a timeout or a failed
        // start, this module's frames keep their raw lines and the next module is tried.
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            continue;
        }
        const QStringList out = QString::fromLocal8Bit(process.readAllStandardOutput()).split(u'\n');
        for (int k = 0; k < indexes.size() && 2 * k + 1 < out.size(); ++k) {
            const QString function = out[2 * k];
            const QString place = out[2 * k + 1];
            // An answer is dropped only when both halves are unknown; a function name without a
            // source place is still worth showing.
            if (function != QLatin1String("??") || !place.startsWith(QLatin1String("??")))
                frames[indexes[k]].symbol = function + QStringLiteral(" at ") + place;
        }
    }
    QString result;
    for (int i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        // A resolved frame reads like "# 3 main at main.cpp:12 (app+0x1135)", its number padded to
        // two places.
        result += QStringLiteral("#%1 ").arg(i, 2) + (f.symbol.isEmpty() ? f.line : f.symbol + QStringLiteral(" (")
                    + QFileInfo(f.module).fileName() + QStringLiteral("+0x") + QString::number(f.address, 16) + u')')
                  + u'\n';
    }
    return result;
}

void symboliseReportFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    if (text.contains(kSymbolisedMarker))
        return;
    const QString backtrace = section(text, QStringLiteral("Backtrace:\n"), { QStringLiteral("Memory map:\n") });
    const QString maps = section(text, QStringLiteral("Memory map:\n"), { kSymbolisedMarker });
    const QString symbols = symbolise(backtrace, maps);
    if (symbols.isEmpty())
        return;
    // QSaveFile writes to a temporary file and replaces the report on commit(), so a failed write
    // leaves the original report in place.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return;
    out.write((text + kSymbolisedMarker + symbols).toUtf8());
    out.commit();
}

} // namespace platform::CrashSymboliser
