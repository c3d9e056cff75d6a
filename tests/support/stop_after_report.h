#pragma once
// A report stream that asks the job to stop after it has printed a given
// text a given number of times.

#include <filesystem>
#include <fstream>
#include <streambuf>
#include <string>

namespace quorb::testing {

// Collects the report; once `marker` has been written `count` times it
// writes a stop request into `stopFile`, as an operator would while the
// job runs.
class StopAfterReport : public std::streambuf {
public:
    StopAfterReport(std::string marker, int count, std::filesystem::path stopFile)
        : marker_(std::move(marker)), count_(count), stopFile_(std::move(stopFile)) {}
    const std::string& text() const { return text_; }

protected:
    int overflow(int c) override {
        if (c != traits_type::eof()) append(std::string(1, static_cast<char>(c)));
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        append(std::string(s, static_cast<std::size_t>(n)));
        return n;
    }

private:
    void append(const std::string& piece) {
        text_ += piece;
        if (stopped_ || count_ <= 0) return;
        std::size_t seen = 0;
        for (std::size_t at = text_.find(marker_); at != std::string::npos; at = text_.find(marker_, at + 1)) ++seen;
        if (static_cast<int>(seen) >= count_) {
            std::ofstream(stopFile_) << "STOP\n";
            stopped_ = true;
        }
    }
    std::string marker_;
    int count_;
    std::filesystem::path stopFile_;
    std::string text_;
    bool stopped_ = false;
};

}  // namespace quorb::testing
