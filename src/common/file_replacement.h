#pragma once
// Writing a file so that a failure cannot destroy the previous version: the
// new contents go to a temporary file in the same folder, which is renamed
// over the old file only once it has been written and flushed completely.
// A full disk, a file-size limit or a crash midway leaves the old file as
// it was (and no temporary file behind).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorb {

// One file's new contents, written to its temporary file on construction
// and put in place by commit().  Destroyed uncommitted, it removes the
// temporary file and leaves the old file as it was.
class FileReplacement {
public:
    FileReplacement(const std::filesystem::path& path, std::string_view bytes);
    ~FileReplacement();
    FileReplacement(FileReplacement&& other) noexcept;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    FileReplacement& operator=(FileReplacement&&) = delete;

    // Empty when the temporary file is complete, else the reason it is
    // not: the target is not a regular file, or the temporary file could
    // not be created, written or flushed.
    const std::string& problem() const { return problem_; }

    // Renames the temporary file over the target; returns the reason when
    // that fails (the old file then stays).
    std::string commit();

private:
    std::filesystem::path target_;
    std::string temporary_;  // empty: none left to remove
    std::string problem_;
};

// Replaces (or creates) `path` with `bytes`.  Returns an empty text on
// success, else the reason, the old file untouched.  A symbolic link is
// followed: the file it points to is replaced.  A new file gets the
// permissions of the file it replaces, else 0666 less the umask.
std::string replaceFile(const std::filesystem::path& path, std::string_view bytes);

// Files that belong together (a restart file and its density file): all
// temporary files are written first and renamed only when every one of them
// is complete, so that a failure keeps all the old files.  Returns an empty
// text, or the name of the file that failed and the reason.
struct FileUpdate {
    std::filesystem::path path;
    std::string bytes;
};
std::string replaceFiles(const std::vector<FileUpdate>& files);

}  // namespace quorb
