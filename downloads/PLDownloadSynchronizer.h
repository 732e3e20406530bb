#pragma once
// Makes finished downloads durable in the background. A user download is
// complete as soon as its file has its name (as with a browser or curl, the
// data is then in the system's cache); this worker then writes each file to
// the disk (fdatasync), then its folder's entry (fsync of the folder), in
// the order the files finished, and only then takes the file out of the
// download journal. A power cut before that leaves the file in the journal,
// and the next start checks it (PLDownloadJournal::cleanUpAfterEarlierRuns).
//
// One thread of its own, which waits for the disk; nothing here blocks the
// caller. Safe to use from any thread. With syncing turned off
// (URLDownload::setSynchronizesFiles, for a benchmark) files leave the
// journal without being synced.
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class PLDownloadSynchronizer {
public:
    static PLDownloadSynchronizer& sharedSynchronizer();
    ~PLDownloadSynchronizer();   // stops after the files in hand; the rest stay in the journal

    // The finished file at path (already in the journal as finished) is to
    // be made durable.
    void synchronizeFile(const QString& path);
    // Waits until every file handed over so far is durable (or given up);
    // false when timeoutMilliseconds (-1: no limit) passed first.
    bool waitUntilDone(int timeoutMilliseconds = -1);
    // Files handed over and not yet durable.
    int pendingCount() const;
    // Holds the files back (for tests that leave them as a power cut would)
    // or lets them go again.
    void setHeld(bool held);

private:
    PLDownloadSynchronizer();
    void run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<QString> queue_;
    int inHand_ = 0;
    bool stopping_ = false;
    bool held_ = false;
    std::thread thread_;
};
