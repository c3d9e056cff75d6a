/*
 * Reads whole regular files and checks output paths, turning each refusal into a short reason
 * text. The reader's constructor either keeps an open descriptor or records a problem, and
 * readRegularFile drains it block by block into one string. Output paths are only examined with
 * stat, so that check neither opens nor creates anything. Both routes share the same wording for
 * system errors and for files of the wrong kind.
 */
#include "common/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorb {

std::string fileKindName(unsigned mode) {
    switch (mode & S_IFMT) {
        case S_IFREG: return "a regular file";
        case S_IFDIR: return "a directory";
        case S_IFIFO: return "a FIFO";
        case S_IFCHR: return "a character device";
        case S_IFBLK: return "a block device";
        case S_IFSOCK: return "a socket";
        default: return "not a plain file";
    }
}

std::string systemErrorText(int errorNumber) {
    switch (errorNumber) {
        case ENOENT: return "no such file";
        case ELOOP: return "too many levels of symbolic links";
        case EACCES: return "permission denied";
        case EISDIR: return "it is a directory";
        case ENOSPC: return "no space left on the device";
        case EFBIG: return "the file would exceed the file-size limit";
        case EDQUOT: return "the disk quota is exceeded";
        case EROFS: return "the file system is read-only";
        case ENOTDIR: return "a part of the path is not a directory";
        case ENAMETOOLONG: return "the name is too long";
        default: return std::strerror(errorNumber);
    }
}

namespace {

std::string notRegularText(unsigned mode) {
    if ((mode & S_IFMT) == S_IFDIR) return "it is a directory";
    return "it is " + fileKindName(mode) + ", not a regular file";
}

}  // namespace

RegularFileReader::RegularFileReader(const std::filesystem::path& path) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Only ENOENT counts as absent; a file that exists but cannot be opened, for example for
        // lack of permission, is a problem without being absent.
        absent_ = errno == ENOENT;
        problem_ = systemErrorText(errno);
        return;
    }
    // The kind is taken from the open descriptor, not from the path, so the file checked is the
    // very one read later even if the path is replaced in between.
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        problem_ = systemErrorText(errno);
        ::close(fd);
        return;
    }
    if (!S_ISREG(status.st_mode)) {
        problem_ = notRegularText(status.st_mode);
        ::close(fd);
        return;
    }
    // A regular file: ordinary blocking reads from here on.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Set only after every check has passed; the earlier returns close the descriptor themselves
    // and leave fd_ at -1, so the destructor does not close it again.
    fd_ = fd;
}

RegularFileReader::~RegularFileReader() {
    if (fd_ >= 0) ::close(fd_);
}

std::size_t RegularFileReader::read(char* buffer, std::size_t capacity) {
    if (fd_ < 0) return 0;
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, capacity);
        if (got >= 0) return static_cast<std::size_t>(got);
        // A signal that arrived before any data was read is no error; the read is simply tried
        // again.
        if (errno == EINTR) continue;
        problem_ = "read error: " + systemErrorText(errno);
        return 0;
    }
}

FileContents readRegularFile(const std::filesystem::path& path) {
    FileContents contents;
    RegularFileReader reader(path);
    if (!reader.isOpen()) {
        contents.absent = reader.absent();
        contents.problem = reader.problem();
        return contents;
    }
    char buffer[65536];
    while (const std::size_t got = reader.read(buffer, sizeof buffer)) contents.bytes.append(buffer, got);
    // The loop ends on 0 both at the end of the file and on an error, and only the problem text
    // tells them apart. After an error, the bytes read so far stay in the result with ok false.
    contents.problem = reader.problem();
    contents.ok = contents.problem.empty();
    return contents;
}

std::string outputFileProblem(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return {};  // absent, or a dangling link: it will be created
        return systemErrorText(errno);
    }
    if (!S_ISREG(status.st_mode)) return notRegularText(status.st_mode);
    return {};
}

}  // namespace quorb
