#pragma once
// The journal of the files that downloads in flight have made: the empty
// file that reserves a chosen name, the hidden ".part" file that receives the
// data, and the rewritten sibling "<name>-<GUID>.jpg" of the metadata step.
// A download that ends, well or not, takes its files out again; a process
// that dies (a crash, SIGKILL, a power cut) leaves them in its journal, and
// the next start removes those that are still exactly what this program made:
// the same file (device, inode), a reservation that is still empty and
// unchanged, a temporary file under a name of the program's own pattern.
// Nothing the user made or changed is ever removed.
//
// Each process keeps a journal file of its own in the application support
// folder ("Downloads in progress"), locked for as long as it runs, so that a
// second running instance never cleans up after a live one. Safe to use from
// any thread.
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

class PLDownloadJournal {
public:
    enum class Kind {
        Reservation,   // an empty file made to hold a name
        Temporary,     // a file of the program's own naming, removed when the download ends
    };

    static PLDownloadJournal& sharedJournal();
    ~PLDownloadJournal();

    // Records the file now at path (its identity is read here; nothing is
    // recorded when no regular file stands there).
    void addFile(Kind kind, const QString& path);
    // The file at path is no longer in flight (moved into place or removed).
    void removeFile(const QString& path);
    // The files recorded now (for tests).
    QStringList files() const;

    // Removes what earlier runs that ended without cleaning up left behind,
    // and their journals; answers the paths of the files removed.
    QStringList cleanUpAfterEarlierRuns();

    // The folder of the journals: the application support folder with
    // "Downloads in progress" appended; null when there is none.
    static QString journalFolder();
    // A temporary name of the program's own: ".pelorin-<GUID>.part", or
    // "<base>-<GUID>.<extension>".
    static bool isTemporaryName(const QString& fileName);

    struct Entry {
        Kind kind = Kind::Temporary;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 modified = 0;   // nanoseconds; a reservation must not have changed
    };

private:
    PLDownloadJournal() = default;
    bool openJournal();   // with the lock held
    void append(const QByteArray& line);

    mutable QMutex lock_;
    QHash<QString, Entry> entries_;
    QString journalPath_;
    int fd_ = -1;
    bool unusable_ = false;
};
