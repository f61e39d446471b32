/*
 * Writes each report to standard output as it stands: confirm then waits for a yes or no, and
 * acknowledge waits for a key. progress turns the points of a move into one percentage line that
 * overwrites itself.
 */
#include "shell/screen_reporter.h"

#include "platform/console.h"
#include "run/output.h"

bool ScreenReporter::confirm(Question, std::string_view text) {
    standardOutput(text);
    return askYesNo();
}

void ScreenReporter::acknowledge(std::string_view text) {
    standardOutput(text);
    waitForKey();
}

void ScreenReporter::message(std::string_view text) { standardOutput(text); }

void ScreenReporter::progress(const ChangeProgress& progress) {
    switch (progress.point) {
        // A new move sets the remembered value back to kNoPercent. That value lies above 100, so
        // the move's first copied piece always prints.
        case ChangeProgress::Point::MoveBegins: lastPercent_ = kNoPercent; return;
        case ChangeProgress::Point::PieceCopied: break;
        // The end of a move prints 100 and a newline, which completes the line even when the last
        // piece printed showed less.
        case ChangeProgress::Point::MoveEnds: standardPrintf("\r   Percent completed: %3u%%\n", 100u); return;
        case ChangeProgress::Point::RecordDone: return;
    }
    // 64-bit: a move's sectors x 100 overflow 32 bits past 42949672.
    const auto percent = static_cast<std::uint32_t>(
        progress.moveTotal == 0 ? 100 : std::uint64_t{progress.moveDone} * 100 / progress.moveTotal);
    // Only a change is printed. For example, 37 of 200 sectors gives 18; if the next piece reaches
    // 38 sectors, 19 is printed.
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    standardPrintf("\r   Percent completed: %3u%%", static_cast<unsigned>(percent));
}

void ScreenReporter::newPage() { clearScreen(); }

ChangeReporter& screenReporter() {
    static ScreenReporter reporter;
    return reporter;
}
