#pragma once
// The journal of the files that downloads in flight have made: the empty
// file that reserves a chosen name, the hidden ".part" file that receives the
// data, and the hidden rewritten sibling ".<name>-<GUID>.jpg" of the metadata
// step.
// A download that ends, well or not, takes its files out again; a process
// that dies (a crash, SIGKILL, a power cut) leaves them in its journal, and
// the next start removes those that are still exactly what this program made:
// the same file (device, inode), a reservation that is still empty and
// unchanged, a temporary file under a name of the program's own pattern.
// Nothing the user made or changed is ever removed.
//
// A finished download is complete under its name at once, but reaches the
// disk only later (PLDownloadSynchronizer). Until it has, the journal keeps
// it too, with its size and whether it is a whole JPEG, and so does a mark
// on the file itself (an extended attribute, set before the file takes its
// name, so that it is on the disk whenever the name is). After a power cut
// the next start checks the marked files of the folders the journal names,
// and, where a file system has no such marks, the files the journal names
// (whose lines are then on the disk before the file takes its name). A power
// cut can leave a file that looks complete but is not (empty, cut short,
// zeros); the next start removes such a file when it is still the one the
// download wrote and the user has not changed it since, and names it among
// the incomplete files.
//
// Each process keeps a journal file of its own in the application support
// folder ("Downloads in progress"), locked for as long as it runs, so that a
// second running instance never cleans up after a live one. Safe to use from
// any thread.
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class PLDownloadJournal {
public:
    enum class Kind {
        Reservation,   // an empty file made to hold a name
        Temporary,     // a file of the program's own naming, removed when the download ends
        Finished,      // a finished download not yet known to be on the disk
    };

    static PLDownloadJournal& sharedJournal();
    ~PLDownloadJournal();

    // Records the file now at path (its identity is read here; nothing is
    // recorded when no regular file stands there).
    void addFile(Kind kind, const QString& path);
    // The file at path is no longer in flight (moved into place or removed).
    void removeFile(const QString& path);
    // The temporary file at path took a final name: no longer in flight,
    // but its line stays in the journal's file (it tells the next start that
    // the file under the final name is the download's own) until the
    // journal starts again from nothing.
    void fileTookItsName(const QString& path);
    // The file now at dataPath (its identity, size and whether it is a whole
    // JPEG are read here) is about to take the name path as a finished
    // download; recorded until removeFinishedFile, in the journal and, where
    // the file system keeps extended attributes, in a mark on the file
    // itself ("user.pelorin.unsynchronized"), which reaches the disk with the
    // name. Answers how many lines must be on the disk before the file takes
    // its name (pass it to synchronize): with the mark only the line naming
    // its folder, once per folder; without it all of them.
    quint64 addFinishedFile(const QString& path, const QString& dataPath);
    // The finished file at path is on the disk (or no longer the download's);
    // its mark, and the reservation that held its name, kept until now, go
    // with it.
    void removeFinishedFile(const QString& path);
    // Writes the journal to the disk; returns when what was recorded before
    // the call (or the first upTo lines, see linesWritten) is there; one
    // write serves the calls that wait meanwhile. It waits for the disk: off
    // the main thread. False when it failed.
    bool synchronize(quint64 upTo = ~quint64(0));
    // The same on a worker thread, returning at once: so that a later
    // synchronize finds its lines there already.
    void synchronizeSoon();
    // How many lines have been written so far.
    quint64 linesWritten() const;
    // Makes the journal file ready before the first download needs it (the
    // program does at its start): on the disk, with room for lines.
    void prepare();
    // The files recorded now, finished ones included (for tests).
    QStringList files() const;
    QStringList finishedFiles() const;

    // Removes what earlier runs that ended without cleaning up left behind,
    // and their journals; answers the paths of the files removed. The
    // finished files among them that did not reach the disk whole (a power
    // cut) are also added to incompleteFiles.
    QStringList cleanUpAfterEarlierRuns(QStringList* incompleteFiles = nullptr);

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
        qint64 size = -1;      // a finished file's length
        bool wholeJPEG = false;   // a finished file that begins and ends with the JPEG markers
    };

private:
    PLDownloadJournal() = default;
    bool openJournal();   // with the lock held
    void append(const QByteArray& line);

    void removeEntry(QHash<QString, Entry>& entries, const QString& path, const QByteArray& line);

    mutable QMutex lock_;
    QHash<QString, Entry> entries_;    // reservations and temporary files
    QHash<QString, Entry> finished_;   // finished files, by their final path
    static constexpr qint64 PreparedLength = 1024 * 1024;   // see synchronize
    static constexpr qint64 RestartOffset = 256 * 1024;
    qint64 writeOffset_ = 0;           // where the next line goes
    qint64 preparedEnd_ = 0;           // the zeros on the disk end here
    QHash<QString, quint64> markedFolders_;   // folders named since the journal's start: the line's number
    quint64 appended_ = 0;             // lines appended
    QMutex syncLock_;                  // one sync at a time; taken before lock_
    std::atomic<quint64> synced_{0};   // lines known to be on the disk (written under syncLock_)
    bool folderSynced_ = false;
    std::mutex syncThreadMutex_;       // the thread that serves synchronizeSoon
    std::condition_variable syncRequested_;
    bool syncWanted_ = false;
    bool stopSyncThread_ = false;
    std::thread syncThread_;
    QString journalPath_;
    int fd_ = -1;
    bool unusable_ = false;
};
