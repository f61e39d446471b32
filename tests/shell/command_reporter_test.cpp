// The command line's progress on standard error, with a clock the test
// moves: what a terminal and a log get, and nothing when quiet.
#include "shell/command_reporter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;

// Turns the MiB counts that piece() takes into bytes, so a call with 8 stands for 8 388 608 bytes.
constexpr std::uint64_t kMib = 1024 * 1024;

// What a reporter wrote, read back from a stream in memory.
class Captured {
public:
    // buffer_ and size_ are declared before stream_, so their defaults are set before
    // open_memstream gets their addresses and cannot overwrite what it stores there.
    Captured() : stream_(open_memstream(&buffer_, &size_)) {}
    ~Captured() {
        // The stream is closed before the buffer is freed, because closing writes the final buffer
        // pointer and size into buffer_ and size_.
        std::fclose(stream_);
        std::free(buffer_);
    }
    // Copying is deleted so two objects never close the same stream or free the same buffer.
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;
    std::FILE* stream() { return stream_; }
    std::string text() {
        // The flush is needed because open_memstream updates buffer_ and size_ only on a flush or
        // a close.
        std::fflush(stream_);
        return std::string(buffer_, size_);
    }

private:
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};

// out and now are declared before reporter, so the stream and the clock exist when the reporter is
// built with them.
struct Scene {
    // The clock lambda returns now, so time moves only when piece() sets it.
    explicit Scene(bool terminal, bool quiet = false)
        : reporter({quiet, false}, terminal, out.stream(), [this] { return now; }) {}

    // A piece copied at `at` milliseconds, `done` MiB of `total`.
    void piece(int at, std::uint64_t done, std::uint64_t total,
               ChangeProgress::Point point = ChangeProgress::Point::PieceCopied) {
        // Sets the clock to `at` milliseconds past the steady clock's epoch, so only the
        // differences between calls matter.
        now = std::chrono::steady_clock::time_point(milliseconds(at));
        ChangeProgress progress;
        progress.point = point;
        progress.doneBytes = done * kMib;
        progress.totalBytes = total * kMib;
        reporter.progress(progress);
    }

    Captured out;
    std::chrono::steady_clock::time_point now{};
    CommandReporter reporter;
};

// With 25 of 100 MiB done at 5 MiB/s, 75 MiB are left, which takes 15 s and shows as 0:15. A rate
// of 0 shows neither rate nor time, and at 100% only the rate is shown.
TEST(ProgressLine, ShowsPercentBytesRateAndTimeLeft) {
    const struct {
        std::uint64_t done, total;
        double rate;
        const char* line;
    } cases[] = {
        {0, 100 * kMib, 0, "  0%  0.0 of 100.0 MiB"},
        {512, 20 * 512, 0, "  5%  0.5 of 10.0 KiB"},
        {25 * kMib, 100 * kMib, 5.0 * kMib, " 25%  25.0 of 100.0 MiB  5.0 MiB/s  0:15 left"},
        {kMib, 8000 * kMib, 1.0 * kMib, "  0%  1.0 of 8000.0 MiB  1.0 MiB/s  2:13:19 left"},
        {100 * kMib, 100 * kMib, 50.0 * kMib, "100%  100.0 of 100.0 MiB  50.0 MiB/s"},
        // The largest change there is: 2^32 sectors.
        {(1ULL << 41) - 512, 1ULL << 41, 0, " 99%  2097152.0 of 2097152.0 MiB"},
    };
    for (const auto& c : cases) EXPECT_EQ(progressLine(c.done, c.total, c.rate), c.line);
}

// Only the pieces at 1000 and 2100 ms are a second after the last line. At 1000 ms, 16 MiB in 1 s
// gives 16.0 MiB/s and 4.75 s left, shown as 0:05. RecordDone prints at once, 92 MiB in 2.2 s
// giving 41.8, but only the first time.
TEST(CommandProgress, ALogGetsAPlainLineASecond) {
    Scene scene(false);
    scene.piece(0, 8, 100);
    scene.piece(400, 16, 100);
    scene.piece(1000, 24, 100);
    scene.piece(1500, 32, 100);
    scene.piece(2100, 40, 100);
    scene.piece(2200, 100, 100, ChangeProgress::Point::RecordDone);
    scene.piece(2300, 100, 100, ChangeProgress::Point::RecordDone);
    // The rate counts from the first piece seen.
    EXPECT_EQ(scene.out.text(),
              "  8%  8.0 of 100.0 MiB\n"
              " 24%  24.0 of 100.0 MiB  16.0 MiB/s  0:05 left\n"
              " 40%  40.0 of 100.0 MiB  15.2 MiB/s  0:04 left\n"
              "100%  100.0 of 100.0 MiB  41.8 MiB/s\n");
}

// At 2000 ms, 82 MiB in 2 s gives 41.0 MiB/s, and the 0.24 s left shows as 0:01. The ten trailing
// spaces pad the last 36-character line to the 46 characters of the line before it.
TEST(CommandProgress, ATerminalGetsOneLineRedrawn) {
    Scene scene(true);
    scene.piece(0, 8, 100);
    scene.piece(100, 9, 100);  // too soon to draw again
    scene.piece(2000, 90, 100);
    scene.piece(2100, 100, 100, ChangeProgress::Point::MoveEnds);  // the moves' own marks count for the screens
    scene.piece(2500, 100, 100, ChangeProgress::Point::RecordDone);
    EXPECT_EQ(scene.out.text(),
              "\r  8%  8.0 of 100.0 MiB"
              "\r 90%  90.0 of 100.0 MiB  41.0 MiB/s  0:01 left"
              "\r100%  100.0 of 100.0 MiB  36.8 MiB/s          \n");
}

// One newline ends the drawn progress line, and the message's own leading and trailing blank lines
// add no further lines.
TEST(CommandProgress, AMessageStartsOnALineOfItsOwn) {
    Scene scene(true);
    scene.piece(0, 8, 100);
    scene.reporter.message("\nCannot keep a copy of the first FAT sectors\n\n");
    EXPECT_EQ(scene.out.text(), "\r  8%  8.0 of 100.0 MiB\nCannot keep a copy of the first FAT sectors\n");
}

TEST(CommandProgress, QuietSaysNothing) {
    // Quiet output is checked for both a log and a terminal.
    for (const bool terminal : {false, true}) {
        Scene scene(terminal, true);
        scene.piece(0, 8, 100);
        scene.piece(5000, 100, 100, ChangeProgress::Point::RecordDone);
        scene.reporter.message("Performing changes:");
        EXPECT_EQ(scene.out.text(), "");
    }
}

}  // namespace
