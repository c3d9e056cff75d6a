#pragma once
// Opening files safely: only regular files are read or replaced, so that a
// FIFO, a device or a symbolic-link loop in place of a file the job uses is
// refused with its reason instead of blocking the job or being read as data.

#include <cstddef>
#include <filesystem>
#include <string>

namespace quorb {

// A regular file opened for reading (symbolic links followed).  The open
// never blocks: a FIFO or a device is recognised and refused.
class RegularFileReader {
public:
    explicit RegularFileReader(const std::filesystem::path& path);
    ~RegularFileReader();
    RegularFileReader(const RegularFileReader&) = delete;
    RegularFileReader& operator=(const RegularFileReader&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // The file does not exist (a dangling link counts as absent).
    bool absent() const { return absent_; }
    // Why the file could not be opened or read ("no such file", "it is a
    // FIFO, not a regular file", ...); empty while all is well.
    const std::string& problem() const { return problem_; }

    // Reads up to `capacity` bytes; returns the count, 0 at the end of the
    // file and on an error (then problem() is set).
    std::size_t read(char* buffer, std::size_t capacity);

private:
    int fd_ = -1;
    bool absent_ = false;
    std::string problem_;
};

// The whole of a regular file.
struct FileContents {
    bool ok = false;
    bool absent = false;
    std::string problem;  // the reason when !ok
    std::string bytes;
};
FileContents readRegularFile(const std::filesystem::path& path);

// For a file about to be written: empty when `path` is absent or a regular
// file (also through symbolic links), else the reason it must not be
// written ("it is a FIFO, not a regular file", ...).
std::string outputFileProblem(const std::filesystem::path& path);

// "a FIFO", "a directory", "a character device", ... for a stat mode.
std::string fileKindName(unsigned mode);

// The reason text of an errno value of open, stat or write.
std::string systemErrorText(int errorNumber);

}  // namespace quorb
