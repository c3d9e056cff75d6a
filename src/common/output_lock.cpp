/*
 * Opens the file, checks that it is regular and takes the flock, keeping the descriptor only when
 * all three succeed.
 */
#include "common/output_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/regular_file.h"

namespace quorb {

OutputLock::OutputLock(const std::filesystem::path& file) {
    // O_NONBLOCK: a FIFO in place of the file must not block the open.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        problem_ = systemErrorText(errno);
        return;
    }
    // Asking the descriptor, not the path, describes the file actually opened.
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        problem_ = "it is " + fileKindName(status.st_mode) + ", not a regular file";
        ::close(fd);
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // With LOCK_NB a conflicting lock gives EWOULDBLOCK; other errors leave inUse() false.
        inUse_ = errno == EWOULDBLOCK;
        problem_ = inUse_ ? "another quorb job is writing it" : systemErrorText(errno);
        ::close(fd);
        return;
    }
    fd_ = fd;
}

OutputLock::~OutputLock() {
    // Closing releases the lock; after a failed constructor fd_ is still -1.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace quorb
