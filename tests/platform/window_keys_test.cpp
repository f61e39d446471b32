// Keys typed into the graphics window: what the BIOS makes of them, and how
// they reach the keyboard the program reads beside standard input; the
// window's close button is an Esc at a prompt and nothing while a change runs.
#include "platform/window_keys.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/keyboard.h"
#include "platform/sdl_window.h"
#include "support/captured_output.h"

namespace {

struct KeyCase {
    const char* name;
    std::int32_t code;
    WindowKeyModifiers modifiers;
    // scanCode is compared only when character is 0, since a key with a character is fully given
    // by it.
    int character;  // -1: no key
    int scanCode;
};

TEST(WindowKeys, KeysWithoutTextBecomeTheBiosCodes) {
    // The modifier fields run control, shift, alt, num lock, as the cases below use them.
    const WindowKeyModifiers none{};
    const WindowKeyModifiers control{true, false, false, false};
    const WindowKeyModifiers shift{false, true, false, false};
    const WindowKeyModifiers numLock{false, false, false, true};
    // Keys that produce text (letters, Alt letters, keypad digits with Num Lock on) give no key
    // here; Shift+Tab and the keypad 4 without Num Lock give character 0 plus a scan code.
    const KeyCase cases[] = {
        {"enter", SDLK_RETURN, none, 0x0D, 0},
        {"keypad_enter", SDLK_KP_ENTER, none, 0x0D, 0},
        {"escape", SDLK_ESCAPE, none, 0x1B, 0},
        {"backspace", SDLK_BACKSPACE, none, 0x08, 0},
        {"tab", SDLK_TAB, none, 0x09, 0},
        {"shift_tab", SDLK_TAB, shift, 0, 0x0F},
        {"left", SDLK_LEFT, none, 0, 0x4B},
        {"right", SDLK_RIGHT, none, 0, 0x4D},
        {"up", SDLK_UP, none, 0, 0x48},
        {"down", SDLK_DOWN, none, 0, 0x50},
        {"home", SDLK_HOME, none, 0, 0x47},
        {"end", SDLK_END, none, 0, 0x4F},
        {"page_up", SDLK_PAGEUP, none, 0, 0x49},
        {"page_down", SDLK_PAGEDOWN, none, 0, 0x51},
        {"ctrl_left", SDLK_LEFT, control, 0, 0x73},
        {"ctrl_right", SDLK_RIGHT, control, 0, 0x74},
        {"f1", SDLK_F1, none, 0, 0x3B},
        {"f10", SDLK_F10, none, 0, 0x44},
        {"ctrl_c", SDLK_c, control, 0x03, 0},
        {"keypad_4_without_num_lock", SDLK_KP_4, none, 0, 0x4B},
        {"keypad_4_with_num_lock_types_text", SDLK_KP_4, numLock, -1, 0},
        {"letter_types_text", SDLK_a, none, -1, 0},
        {"alt_letter", SDLK_a, WindowKeyModifiers{false, false, true, false}, -1, 0},
    };
    for (const KeyCase& c : cases) {
        const std::optional<Key> key = biosKeyForWindowKey(c.code, c.modifiers);
        if (c.character < 0) {
            EXPECT_FALSE(key.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(key.has_value()) << c.name;
        EXPECT_EQ(key->character, c.character) << c.name;
        if (c.character == 0) {
            EXPECT_EQ(key->scanCode, c.scanCode) << c.name;
        }
    }
}

TEST(WindowKeys, TypedTextBecomesCodePage437) {
    // The result is optional: a code point with no place on the code page, as the euro sign below,
    // gives nothing.
    EXPECT_EQ(cp437ForCodePoint('A'), 0x41);
    EXPECT_EQ(cp437ForCodePoint(' '), 0x20);
    EXPECT_EQ(cp437ForCodePoint(0x00E9), 0x82);  // é
    EXPECT_EQ(cp437ForCodePoint(0x00DF), 0xE1);  // ß
    EXPECT_EQ(cp437ForCodePoint(0x2591), 0xB0);  // light shade
    EXPECT_FALSE(cp437ForCodePoint(0x20AC).has_value());  // the euro sign is not on the PC
}

TEST(WindowKeys, TheWindowIsScaledByTheLargestWholeFactorThatFits) {
    // 1920/640 and 1050/350 both allow 3; at 480 rows only 1050/480 = 2 fits; a screen smaller
    // than the picture still gives 1, and a huge one stops at 8.
    EXPECT_EQ(fittingScale(640, 350, 1920, 1050), 3);
    EXPECT_EQ(fittingScale(640, 480, 1920, 1050), 2);
    EXPECT_EQ(fittingScale(640, 480, 1280, 720), 1);
    EXPECT_EQ(fittingScale(640, 350, 600, 300), 1);
    EXPECT_EQ(fittingScale(640, 350, 64000, 35000), 8);
}

TEST(WindowKeys, CloseIsAnEscapeOnlyWhileTheProgramWaitsForAKey) {
    WindowKeys keys;
    keys.setActive(true);
    // While the program is active but not waiting for a key, a close request leaves no key behind.
    keys.requestClose();
    EXPECT_FALSE(keys.pop().has_value()) << "a change in progress is not cut off";
    keys.setWaiting(true);
    keys.requestClose();
    const auto key = keys.pop();
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->character, kKeyEscape);
}

// Keys in a pipe, so that a read really waits.
class PipeSource : public ByteSource {
public:
    // A real pipe makes read block until bytes arrive or the write end is closed; next returns
    // kEnd on anything but one byte read.
    PipeSource() { EXPECT_EQ(::pipe(fds_), 0); }
    ~PipeSource() override {
        ::close(fds_[0]);
        // end() may already have closed the write end and marked it -1.
        if (fds_[1] >= 0) ::close(fds_[1]);
    }
    void type(const std::string& bytes) { EXPECT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    void end() {
        ::close(fds_[1]);
        fds_[1] = -1;
    }
    int next(int) override {
        unsigned char byte;
        return ::read(fds_[0], &byte, 1) == 1 ? byte : kEnd;
    }
    int fileDescriptor() const override { return fds_[0]; }

private:
    int fds_[2] = {-1, -1};
};

// Each test reads keys from the pipe with window keys active; TearDown undoes both, so later tests
// start from no key source.
struct WindowKeyboard : ::testing::Test {
    CapturedOutput output;
    PipeSource input;
    void SetUp() override {
        useKeySource(&input, InputKind::Pipe);
        windowKeys().setActive(true);
    }
    void TearDown() override {
        windowKeys().setActive(false);
        useKeySource(nullptr, InputKind::Pipe);
    }
};

TEST_F(WindowKeyboard, WindowKeysAndStandardInputFeedTheSameKeyboard) {
    windowKeys().push(Key{'w', 0});
    // An extended key reads as two keys: 0 first, then its scan code.
    windowKeys().push(Key{0, ScanLeft});
    EXPECT_EQ(readKey(), 'w');
    EXPECT_EQ(readKey(), 0);
    EXPECT_EQ(readKey(), ScanLeft);
    input.type("p");
    EXPECT_EQ(readKey(), 'p');
    // The pipe is empty, so readKey is waiting on it when the window key arrives 50 ms later.
    std::thread typist([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        windowKeys().push(Key{'x', 0});
    });
    EXPECT_EQ(readKey(), 'x') << "a window key ends a wait on standard input";
    typist.join();
}

TEST_F(WindowKeyboard, ClosingTheWindowAtAPromptIsAnEscape) {
    std::thread closer([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        windowKeys().requestClose();
    });
    // The close arrives during readKey's wait and comes out as Esc, so that wait counts as waiting
    // at a prompt.
    EXPECT_EQ(readKey(), kKeyEscape);
    closer.join();
    // Made outside any read, the close adds nothing, so the next key is the k from the pipe.
    windowKeys().requestClose();  // not at a prompt now
    input.type("k");
    EXPECT_EQ(readKey(), 'k');
}

TEST_F(WindowKeyboard, AScreenMayHaveTheCloseButtonTypeItsWayOut) {
    // The close as it comes while the program waits at the prompt.
    const auto closeAtAPrompt = [] {
        windowKeys().setWaiting(true);
        windowKeys().requestClose();
        windowKeys().setWaiting(false);
    };
    {
        // While leave exists a close at a prompt types 4; its end in the closing brace restores
        // Esc.
        const CloseButtonTypes leave('4');
        closeAtAPrompt();
        EXPECT_EQ(readKey(), '4');
    }
    closeAtAPrompt();
    EXPECT_EQ(readKey(), kKeyEscape) << "Esc again once the screen is left";
}

TEST_F(WindowKeyboard, ALineIsTypedKeyByKey) {
    // Backspace removes the x and the right arrow adds nothing, so Enter ends the line as 12.
    for (char c : std::string("12x")) windowKeys().push(Key{static_cast<std::uint8_t>(c), 0});
    windowKeys().push(Key{kKeyBackspace, 0});
    windowKeys().push(Key{0, ScanRight});
    windowKeys().push(Key{kKeyEnter, 0});
    std::string line;
    ASSERT_TRUE(readLine(line));
    EXPECT_EQ(line, "12");
}

TEST_F(WindowKeyboard, TheEndOfStandardInputEndsTheRunAsBefore) {
    // Closing the pipe gives one Esc first; the read after it throws EndOfKeys.
    input.end();
    EXPECT_EQ(readKey(), kKeyEscape);
    EXPECT_THROW(readKey(), EndOfKeys);
}

}  // namespace
