/*
 * Drives readKey, readKeyEcho and readLine from a scripted pipe source while capturing the screen.
 * The fixture swaps the key source and the screen output in SetUp and use, and puts them back in
 * TearDown. Extended keys come as 0 and then the scan code. The end of input gives escape once and
 * then calls the handler, or keeps giving escape when there is none.
 */
#include "platform/keyboard.h"

#include <gtest/gtest.h>

#include "platform/console.h"
#include "support/fake_keys.h"
#include "support/program_run.h"

namespace {

// The handler throws this to stand in for ending the run, so the test can see the call.
struct EndOfInput {};

class Keyboard : public ::testing::Test {
protected:
    // The source is held by the fixture, since useKeySource is given only a raw pointer.
    void use(const std::string& bytes) {
        source_ = std::make_unique<ScriptedBytes>(bytes);
        useKeySource(source_.get(), InputKind::Pipe);
    }
    void SetUp() override {
        redirectScreen([this](std::string_view bytes) { screen_.append(bytes); });
    }
    // Clears the handler and the source so that no later test reads a source freed with this
    // fixture.
    void TearDown() override {
        setEndOfInputHandler(nullptr);
        useKeySource(nullptr, InputKind::Pipe);
        redirectScreen([](std::string_view) {});
    }
    // Flushes first so that echo still buffered in the console reaches screen_.
    std::string screenText() {
        consoleFlush();
        return plainText(screen_);
    }

    std::unique_ptr<ScriptedBytes> source_;
    std::string screen_;
};

// H is 48h, so the pair 0, H reads as 0 and then 48h.
TEST_F(Keyboard, ExtendedKeyArrivesAsZeroThenScanCode) {
    use(std::string("\0Hq", 3));
    EXPECT_EQ(readKey(), 0);
    EXPECT_EQ(readKey(), 0x48);
    EXPECT_EQ(readKey(), 'q');
}

// K is 4Bh: the scan code is returned but not echoed, so only a and b reach the screen.
TEST_F(Keyboard, EchoShowsCharactersButNotScanCodes) {
    use(std::string("a\0Kb", 4));
    EXPECT_EQ(readKeyEcho(), 'a');
    EXPECT_EQ(readKeyEcho(), 0);
    EXPECT_EQ(readKeyEcho(), 0x4B);
    EXPECT_EQ(readKeyEcho(), 'b');
    EXPECT_EQ(screenText(), "ab");
}

// The first read past the end gives escape (27), and the next one calls the handler.
TEST_F(Keyboard, EndOfInputGivesEscapeOnceThenEndsTheRun) {
    use("k");
    setEndOfInputHandler([] { throw EndOfInput{}; });
    EXPECT_EQ(readKey(), 'k');
    EXPECT_EQ(readKey(), 27);
    EXPECT_THROW(readKey(), EndOfInput);
}

TEST_F(Keyboard, WithoutAHandlerTheEndKeepsGivingEscape) {
    use("");
    EXPECT_EQ(readKey(), 27);
    EXPECT_EQ(readKey(), 27);
}

struct LineCase {
    const char* name;
    std::string input;
    bool result;
    std::string line;
};

class LineInput : public Keyboard, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineInput, ReadsUpToTheLineEnd) {
    const LineCase& c = GetParam();
    use(c.input);
    std::string line;
    EXPECT_EQ(readLine(line), c.result);
    EXPECT_EQ(line, c.line);
}

// Backspace removes the 3 from 13 to give 12. A last line with no line end still counts, and an
// empty input returns false.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineInput,
    ::testing::Values(LineCase{"plain", "4096\nrest", true, "4096"}, LineCase{"carriage_return", "12\r", true, "12"},
                      LineCase{"backspace", "13\b2\n", true, "12"}, LineCase{"unfinished_last_line", "77", true, "77"},
                      LineCase{"nothing_left", "", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
