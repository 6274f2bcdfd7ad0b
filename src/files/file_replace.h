// A text file replaced whole. The new text goes into a hidden file beside it,
// which is synced, then renamed over the old one, and the folder is synced: a
// crash, a kill or a full disk at any moment leaves the old file or the new
// one, never an empty or cut one. The file it replaces can be kept as a backup.
// Uses base/ and files/ only.
#pragma once
#include <cstdint>
#include <string>

#include "files/disk_file.h"
#include "files/text_file.h"

class FileReplace {
public:
    FileReplace() = default;
    ~FileReplace(); // a replacement never committed is removed
    FileReplace(const FileReplace &) = delete;
    FileReplace &operator=(const FileReplace &) = delete;

    // Starts the new text of `path`. The new file gets the old one's permissions;
    // a file made new gets those of the umask, or only the owner's with `secret`
    // (which also takes the group and other bits off an old file's). Hidden files
    // left by a replacement whose process has gone are removed first.
    DiskFile::Error begin(const char *path, bool secret, uint64_t bufferSize,
                          TextFile::FileType type = TextFile::LINE_LF);
    TextFile &file() { return file_; }

    // Syncs the new text and puts it in place. With `backup` the old file (when
    // there was one) is kept under that name, replacing the backup there; a
    // backup that cannot be made leaves the old backup and does not stop the
    // replacement. On failure the old file is as it was and nothing is left.
    DiskFile::Error commit(const char *backup);
    void abort();

    // The hidden name the new text is written under (for tests).
    const std::string &tempPath() const { return temp_; }
    static constexpr const char *tempMark = ".vmnew-";

    // One line about a file read from its backup (or any such repair): standard
    // error unless the program installs its own.
    using Notice = void (*)(const std::string &line);
    static void noticeSet(Notice notice);
    static void notice(const std::string &line);

private:
    std::string path_, temp_;
    bool secret_ = false;
    TextFile file_;
};
