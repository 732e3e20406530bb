#pragma once
// A reference to a file that follows it when it is moved or renamed within
// its volume (it holds an O_PATH descriptor and reads the current path back
// from /proc/self/fd). A deleted file counts as gone.
//
// Each reference holds one descriptor (which also keeps the file's volume
// busy); the first reference raises the process's soft descriptor limit to
// its hard limit. When no descriptor can be had, the reference falls back to
// the file's path and identity: it then does not follow a move, and reports
// the file gone once another file or nothing stands at that path.
#include <QString>
#include <memory>

namespace platform {

class FileReference {
public:
    // Null when path does not name an existing file or folder.
    static std::shared_ptr<FileReference> create(const QString& path);
    ~FileReference();
    FileReference(const FileReference&) = delete;
    FileReference& operator=(const FileReference&) = delete;

    // The file's path now; a null QString once it has been deleted.
    QString currentPath() const;
    bool isGone() const { return currentPath().isNull(); }

private:
    explicit FileReference(int fd);
    FileReference(const QString& path, quint64 device, quint64 inode);
    int fd_ = -1;
    QString path_;          // without a descriptor only
    quint64 device_ = 0;
    quint64 inode_ = 0;
};

} // namespace platform
