#include "shell/command_reporter.h"

#include <cstdio>

CommandReporter::CommandReporter(CommandAnswers answers, bool terminal) : answers_(answers), terminal_(terminal) {}

bool CommandReporter::confirm(Question question, std::string_view /*text*/) {
    switch (question) {
        case Question::SurfaceScan: return answers_.surfaceScan;
    }
    return false;
}

void CommandReporter::acknowledge(std::string_view text) { say(text); }

void CommandReporter::message(std::string_view text) { say(text); }

void CommandReporter::say(std::string_view text) {
    if (answers_.quiet || text.empty()) return;
    std::fwrite(text.data(), 1, text.size(), stderr);
    if (text.back() != '\n') std::fputc('\n', stderr);
}

void CommandReporter::progress(std::uint64_t done, std::uint64_t total) {
    if (answers_.quiet || total == 0) return;
    const unsigned percent = static_cast<unsigned>(done * 100 / total);
    if (terminal_) {
        std::fprintf(stderr, "\r%3u%%", percent);
        if (done >= total) std::fputc('\n', stderr);
        return;
    }
    // A log reads better with a line a second than with one a sector.
    const auto now = std::chrono::steady_clock::now();
    if (done < total && now - lastLine_ < std::chrono::seconds(1)) return;
    lastLine_ = now;
    std::fprintf(stderr, "%u%%\n", percent);
}
