#pragma once
// A report stream that acts, as an operator at the console would, once the
// job has printed a given text: it writes a stop request, or sends a
// signal, while the job runs.

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>

namespace quorb::testing {

// Collects the report (str()); once `trigger` stands in it `occurrences`
// times, `action` runs, once (never for no occurrences).
class ActionOnReport : public std::stringbuf {
public:
    ActionOnReport(std::string trigger, std::function<void()> action, int occurrences = 1)
        : trigger_(std::move(trigger)), action_(std::move(action)), occurrences_(occurrences) {}

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const std::streamsize written = std::stringbuf::xsputn(s, n);
        check();
        return written;
    }
    int_type overflow(int_type c) override {
        const int_type result = std::stringbuf::overflow(c);
        check();
        return result;
    }

private:
    void check() {
        if (done_ || occurrences_ <= 0) return;
        const std::string text = str();
        int seen = 0;
        for (std::size_t at = text.find(trigger_); at != std::string::npos && seen < occurrences_;
             at = text.find(trigger_, at + 1))
            ++seen;
        if (seen < occurrences_) return;
        done_ = true;
        action_();
    }
    std::string trigger_;
    std::function<void()> action_;
    int occurrences_;
    bool done_ = false;
};

// The action of an operator who asks the job to stop.
inline std::function<void()> writeStopRequest(std::filesystem::path stopFile) {
    return [stopFile = std::move(stopFile)] { std::ofstream(stopFile) << "stop\n"; };
}

}  // namespace quorb::testing
