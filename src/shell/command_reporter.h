// The command line's reporter: questions are answered from the options,
// reports go to standard error, and so does the progress of a change: at a
// terminal one line redrawn, otherwise a plain line a second, nothing when
// quiet.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "run/change_reporter.h"

struct CommandAnswers {
    bool quiet = false;
    // Whether the sectors a change will touch are read and written first.
    bool surfaceScan = false;
};

using ProgressClock = std::function<std::chrono::steady_clock::time_point()>;

// One progress line: the percentage, the bytes, and where the rate is
// known (bytesPerSecond above 0), the rate and the time left.
std::string progressLine(std::uint64_t doneBytes, std::uint64_t totalBytes, double bytesPerSecond);

class CommandReporter : public ChangeReporter {
public:
    CommandReporter(CommandAnswers answers, bool terminal, std::FILE* out = stderr,
                    ProgressClock clock = std::chrono::steady_clock::now);

    bool confirm(Question question, std::string_view text) override;
    void acknowledge(std::string_view text) override;
    void message(std::string_view text) override;
    void progress(const ChangeProgress& progress) override;
    void newPage() override {}

private:
    using TimePoint = std::chrono::steady_clock::time_point;

    void say(std::string_view text);
    void endRedrawnLine();
    double rateAt(TimePoint now, std::uint64_t doneBytes) const;
    void show(const std::string& line, bool finished);

    CommandAnswers answers_;
    bool terminal_;
    std::FILE* out_;
    ProgressClock clock_;
    // The rate counts from the first figures seen: a resumed change's
    // earlier part was not copied by this run.
    bool started_ = false;
    TimePoint startTime_{};
    std::uint64_t startBytes_ = 0;
    bool shown_ = false;
    TimePoint lastShown_{};
    bool finished_ = false;
    // At a terminal, the line being redrawn: its width, and whether it
    // still waits for its line end.
    std::size_t width_ = 0;
    bool lineOpen_ = false;
};
