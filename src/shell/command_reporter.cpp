/*
 * Answers the change's questions from the command options and writes its messages and progress to
 * one stream. Progress calls pass through a filter and a throttle in progress(), are turned into
 * text by progressLine, and are written by show(), either as plain lines or as one line redrawn in
 * place with a carriage return. A redrawn line is left without its line end, so say() first calls
 * endRedrawnLine to close it. The fields lineOpen_ and width_ carry that state between calls.
 */
#include "shell/command_reporter.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMib = 1024.0 * 1024.0;
// A rate needs time to mean anything. A terminal's line is redrawn a few
// times a second; a log reads better with a line a second than with one a
// piece.
constexpr std::chrono::seconds kFirstRate{1};
constexpr std::chrono::milliseconds kRedrawEvery{250};
constexpr std::chrono::seconds kLineEvery{1};

// Rounds up to whole seconds, so 59.1 reads "1:00" and 3725.2 becomes 3726, which reads "1:02:06".
std::string duration(double seconds) {
    const auto whole = static_cast<unsigned long long>(std::ceil(seconds));
    char text[40];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
    }
    return text;
}

// One decimal in the given unit, so 1536 bytes in KiB reads "1.5".
std::string inUnits(double bytes, double unit) {
    char text[40];
    std::snprintf(text, sizeof text, "%.1f", bytes / unit);
    return text;
}

}  // namespace

// Example: 5 MiB done of 10 MiB at 2 MiB/s gives " 50%  5.0 of 10.0 MiB  2.0 MiB/s  0:03 left",
// because 2.5 seconds round up to 3.
std::string progressLine(std::uint64_t doneBytes, std::uint64_t totalBytes, double bytesPerSecond) {
    const std::uint64_t done = std::min(doneBytes, totalBytes);
    // done is clamped to the total, so the percentage never exceeds 100, and an empty change reads
    // 100%.
    const std::uint64_t percent = totalBytes == 0 ? 100 : done * 100 / totalBytes;
    std::string line = std::to_string(percent) + "%";
    // Right-aligns the percentage in four columns, so "5%" becomes "  5%" and "100%" is left as it
    // is.
    line.insert(0, 4 - std::min<std::size_t>(line.size(), 4), ' ');
    // A change of a few tables and FAT sectors is told in KiB.
    const bool small = totalBytes < kMib;
    const double unit = small ? 1024.0 : kMib;
    line += "  " + inUnits(static_cast<double>(done), unit) + " of " + inUnits(static_cast<double>(totalBytes), unit) +
            (small ? " KiB" : " MiB");
    if (bytesPerSecond <= 0) return line;
    line += "  " + inUnits(bytesPerSecond, kMib) + " MiB/s";
    // The time left is only shown while bytes remain, which also keeps the division meaningful.
    if (done < totalBytes) line += "  " + duration(static_cast<double>(totalBytes - done) / bytesPerSecond) + " left";
    return line;
}

CommandReporter::CommandReporter(CommandAnswers answers, bool terminal, std::FILE* out, ProgressClock clock)
    : answers_(answers), terminal_(terminal), out_(out), clock_(std::move(clock)) {}

// Only SurfaceScan is answered from the options; any other question, and the text itself, lead to
// false.
bool CommandReporter::confirm(Question question, std::string_view /*text*/) {
    switch (question) {
        case Question::SurfaceScan: return answers_.surfaceScan;
    }
    return false;
}

void CommandReporter::acknowledge(std::string_view text) { say(text); }

void CommandReporter::message(std::string_view text) { say(text); }

// The screens' blank lines around a text mean nothing in a log.
void CommandReporter::say(std::string_view text) {
    while (!text.empty() && text.front() == '\n') text.remove_prefix(1);
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    // A text made only of line ends is dropped like any text when quiet.
    if (answers_.quiet || text.empty()) return;
    // Closes a progress line still waiting for its line end, so the message starts on a fresh line
    // instead of after it.
    endRedrawnLine();
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fputc('\n', out_);
}

void CommandReporter::endRedrawnLine() {
    if (!lineOpen_) return;
    std::fputc('\n', out_);
    lineOpen_ = false;
}

// Returns 0 during the first second or when nothing was copied since the first figures. For
// example, 30 MiB past the start over 10 seconds gives 3 MiB/s.
double CommandReporter::rateAt(TimePoint now, std::uint64_t doneBytes) const {
    const std::chrono::duration<double> elapsed = now - startTime_;
    if (elapsed < kFirstRate || doneBytes <= startBytes_) return 0;
    return static_cast<double>(doneBytes - startBytes_) / elapsed.count();
}

void CommandReporter::progress(const ChangeProgress& progress) {
    const bool counted =
        progress.point == ChangeProgress::Point::PieceCopied || progress.point == ChangeProgress::Point::RecordDone;
    // Once the finished line has been shown, later calls print nothing.
    if (answers_.quiet || !counted || progress.totalBytes == 0 || finished_) return;
    const TimePoint now = clock_();
    if (!started_) {
        started_ = true;
        startTime_ = now;
        startBytes_ = progress.doneBytes;
    }
    const bool finished = progress.doneBytes >= progress.totalBytes;
    // The first line and the finished line always print; the lines between are limited to one per
    // interval.
    if (shown_ && !finished && now - lastShown_ < (terminal_ ? kRedrawEvery : kLineEvery)) return;
    shown_ = true;
    lastShown_ = now;
    finished_ = finished;
    show(progressLine(progress.doneBytes, progress.totalBytes, rateAt(now, progress.doneBytes)), finished);
}

void CommandReporter::show(const std::string& line, bool finished) {
    if (!terminal_) {
        std::fprintf(out_, "%s\n", line.c_str());
        std::fflush(out_);
        return;
    }
    // Blanks over what a longer line before left.
    const std::size_t blanks = width_ > line.size() ? width_ - line.size() : 0;
    std::fprintf(out_, "\r%s%*s", line.c_str(), static_cast<int>(blanks), "");
    width_ = line.size();
    // An unfinished line stays open for say() to close.
    lineOpen_ = !finished;
    if (finished) std::fputc('\n', out_);
    std::fflush(out_);
}
