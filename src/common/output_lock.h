#pragma once
// An exclusive lock on a job's outputs, held for the life of the job, so
// that a second job on the same name cannot write into the first one's
// files.  The lock is taken on the report file itself (flock): nothing
// else is created, and the lock ends with the process however it ends.

#include <filesystem>
#include <string>

namespace quorb {

class OutputLock {
public:
    // Opens (creating, never truncating) `file` and locks it without
    // waiting.  Check held(); otherwise problem() says why: another job
    // holds the lock (inUse()), the file is not a regular file, or it
    // cannot be opened.
    explicit OutputLock(const std::filesystem::path& file);
    ~OutputLock();
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

    bool held() const { return fd_ >= 0; }
    bool inUse() const { return inUse_; }
    const std::string& problem() const { return problem_; }

private:
    int fd_ = -1;
    bool inUse_ = false;
    std::string problem_;
};

}  // namespace quorb
