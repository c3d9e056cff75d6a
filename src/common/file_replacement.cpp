/*
 * Writes new contents to a hidden temporary file in the constructor and renames it over the target
 * in commit(). A failure during construction stays in problem_ and makes commit() return it
 * without renaming, while a non-empty temporary_ tells the destructor that a file is left to
 * unlink. replaceFiles completes every construction before its first rename.
 */
#include "common/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "common/regular_file.h"

namespace quorb {

namespace {

// rename() would replace a link itself, so the link is resolved first; the temporary file then
// also lands in the real file's folder.
std::filesystem::path resolvedTarget(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(path, ec)) return path;
    const std::filesystem::path target = std::filesystem::canonical(path, ec);
    return ec ? path : target;  // a dangling link is replaced by the file
}

mode_t newFileMode(const std::filesystem::path& target) {
    struct stat status {};
    if (::stat(target.c_str(), &status) == 0) return status.st_mode & 07777;
    // The mask can only be read by setting it, hence the second call to restore it. A mask of 022
    // gives a new file 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// write() may take fewer bytes than asked, so the loop continues with the rest and retries after
// an interrupting signal.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

FileReplacement::FileReplacement(const std::filesystem::path& path, std::string_view bytes) {
    problem_ = outputFileProblem(path);
    if (!problem_.empty()) return;
    target_ = resolvedTarget(path);
    // A bare file name has an empty parent, which stands for the current folder. Staying in the
    // target's folder matters because rename() cannot cross file systems.
    const std::filesystem::path folder = target_.has_parent_path() ? target_.parent_path() : ".";
    std::string hidden(1, '.');
    hidden.append(target_.filename().string()).append(".XXXXXX");
    std::string name = (folder / hidden).string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        problem_ = "cannot create a temporary file beside it: " + systemErrorText(errno);
        return;
    }
    temporary_ = name;
    // mkostemp creates the file with mode 0600, so the mode is set explicitly. The chain stops at
    // the first failing step, whose errno is saved before close() can overwrite it.
    const bool written = ::fchmod(fd, newFileMode(target_)) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    const int errorNumber = errno;
    if (::close(fd) != 0 && written) problem_ = systemErrorText(errno);
    if (!written) problem_ = systemErrorText(errorNumber);
    if (!problem_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

// The source's temporary_ is emptied so that its destructor does not unlink the file now owned
// here.
FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, {})),
      problem_(std::move(other.problem_)) {}

FileReplacement::~FileReplacement() {
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

std::string FileReplacement::commit() {
    if (!problem_.empty()) return problem_;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        problem_ = systemErrorText(errno);
        return problem_;
    }
    temporary_.clear();
    return {};
}

std::string replaceFile(const std::filesystem::path& path, std::string_view bytes) {
    FileReplacement replacement(path, bytes);
    return replacement.commit();
}

std::string replaceFiles(const std::vector<FileUpdate>& files) {
    std::vector<FileReplacement> prepared;
    prepared.reserve(files.size());
    for (const FileUpdate& f : files) {
        prepared.emplace_back(f.path, f.bytes);
        // Returning here destroys the prepared replacements, which removes their temporary files
        // before anything was renamed.
        if (!prepared.back().problem().empty()) return f.path.string() + ": " + prepared.back().problem();
    }
    for (std::size_t k = 0; k < prepared.size(); ++k)
        if (std::string problem = prepared[k].commit(); !problem.empty()) return files[k].path.string() + ": " + problem;
    return {};
}

}  // namespace quorb
