// The command line's reporter: questions are answered from the options,
// reports go to standard error, progress too (a line a second when standard
// error is not a terminal, nothing when quiet).
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "run/change_reporter.h"

struct CommandAnswers {
    bool quiet = false;
    // Whether the sectors a change will touch are read and written first.
    bool surfaceScan = false;
};

class CommandReporter : public ChangeReporter {
public:
    explicit CommandReporter(CommandAnswers answers, bool terminal);

    bool confirm(Question question, std::string_view text) override;
    void acknowledge(std::string_view text) override;
    void message(std::string_view text) override;
    void progress(std::uint64_t done, std::uint64_t total) override;
    void newPage() override {}

private:
    void say(std::string_view text);

    CommandAnswers answers_;
    bool terminal_;
    std::chrono::steady_clock::time_point lastLine_{};
};
