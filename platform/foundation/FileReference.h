#pragma once
// A reference to a file that follows it when it is moved or renamed within
// its volume (it holds an O_PATH descriptor and reads the current path back
// from /proc/self/fd). A deleted file counts as gone.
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
    int fd_ = -1;
};

} // namespace platform
