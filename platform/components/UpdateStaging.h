#pragma once
// Staging an update: a copy of the installed program tree is made beside it
// (".<name>.update-XXXXXX", made exclusively, mode 0700) and the archive (a
// tar file of the program tree: bin/, lib/, share/) is unpacked over the copy
// from its private file, as UpdateArchive checks and unpacks it. The staged
// tree must hold the program in bin/ and, in share/pelorin/Info.plist, a
// CFBundleVersion above the running version: an older tree never takes the
// program's place, whatever the feed announced. Installing swaps the two
// trees in one atomic step. Only a tree of the
// program's own is staged (bin/, lib/ and share/pelorin, say under /opt),
// never a prefix it shares with other programs (/usr, ~/.local).
//
// stageTree runs on a worker thread: it touches nothing but the files and
// takes plain values, its texts already translated.
#include <QString>

#include <memory>

namespace platform::UpdateArchive {
class PrivateFile;
}

namespace platform::UpdateStaging {

// Whether the tree at path holds nothing but the program: its programs,
// libraries and plug-ins, and in share/ its own resource folder (with, at
// most, its desktop entry, icons and documents).
bool isOwnInstallation(const QString& path);

struct Job {
    QString install;      // the installed tree
    QString parent;       // the folder it lies in
    QString prefix;       // of the staging folders' names
    std::shared_ptr<const UpdateArchive::PrivateFile> archive;   // the verified archive
    QString executable;   // the program's file name in bin/
    QString runningVersion;
    QString preparedText; // "The update could not be prepared: %1."
    QString unpackedText; // "The update could not be unpacked."
    QString notNewerText; // "The update is not newer than the version you have."
};

struct Outcome {
    QString path;      // the staged tree, empty when staging failed
    QString problem;   // why it failed, for the user
    QString detail;    // what exactly, for the log (may be empty)
};

// Removes what earlier attempts left, makes the staging copy and unpacks the
// archive over it; the copy must hold the program in bin/.
Outcome stageTree(const Job& job);

// Swaps the staged tree with the installed one in one atomic step and removes
// the old tree (or, when the swap fails, the staged one). False, with the
// system's reason, when the swap failed.
bool exchangeTrees(const QString& staging, const QString& install, QString* reason);

} // namespace platform::UpdateStaging
