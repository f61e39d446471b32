#include "platform/keyboard.h"

#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/console.h"
#include "platform/graphics.h"
#include "platform/key_decoder.h"
#include "platform/window_keys.h"

namespace {

class FileDescriptorSource : public ByteSource {
public:
    explicit FileDescriptorSource(int fd) : fd_(fd) {}

    int next(int timeoutMs) override {
        if (ended_) return kEnd;
        if (timeoutMs >= 0) {
            pollfd request{fd_, POLLIN, 0};
            int ready;
            do ready = ::poll(&request, 1, timeoutMs);
            while (ready < 0 && errno == EINTR);
            if (ready == 0) return kTimeout;
        }
        unsigned char byte;
        for (;;) {
            const ssize_t count = ::read(fd_, &byte, 1);
            if (count == 1) return byte;
            if (count < 0 && errno == EINTR) continue;
            ended_ = true;
            return kEnd;
        }
    }

    int fileDescriptor() const override { return fd_; }

private:
    int fd_;
    bool ended_ = false;
};

InputKind standardInputKind() { return isatty(STDIN_FILENO) ? InputKind::Terminal : InputKind::Pipe; }

// Beside a window, standard input gives keys when someone or something can
// type into it: a terminal, a pipe, a file or a socket; not /dev/null or a
// closed descriptor, which a program started from a desktop menu gets.
bool standardInputTypes() {
    if (isatty(STDIN_FILENO)) return true;
    struct stat info {};
    if (::fstat(STDIN_FILENO, &info) != 0) return false;
    return S_ISFIFO(info.st_mode) || S_ISREG(info.st_mode) || S_ISSOCK(info.st_mode);
}

struct KeyboardState {
    FileDescriptorSource standardInput{STDIN_FILENO};
    KeyDecoder decoder{standardInput, standardInputKind()};
    bool scripted = false;  // keys from a test's source, not standard input
    std::optional<int> pendingScanCode;
    bool endDelivered = false;
    void (*endHandler)() = nullptr;
    bool terminalSaved = false;
    termios savedTerminal{};
};

// Lives until the very end: the exit handlers restore the terminal with it.
KeyboardState& state() {
    static KeyboardState& instance = *new KeyboardState;
    return instance;
}


int endOfInput() {
    KeyboardState& keyboard = state();
    if (keyboard.endDelivered && keyboard.endHandler != nullptr) keyboard.endHandler();
    keyboard.endDelivered = true;
    return kKeyEscape;
}

// Marks the wait for a key, in which the window's close button is an Esc.
class WaitingForKey {
public:
    WaitingForKey() { windowKeys().setWaiting(true); }
    ~WaitingForKey() { windowKeys().setWaiting(false); }
    WaitingForKey(const WaitingForKey&) = delete;
    WaitingForKey& operator=(const WaitingForKey&) = delete;
};

// Waits until a window key is queued or `fd` has a byte; true for the byte.
bool waitForWindowOrInput(int fd) {
    pollfd sources[2] = {{windowKeys().wakeFd(), POLLIN, 0}, {fd, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(sources, fd >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return fd >= 0;
        if (fd >= 0 && sources[1].revents != 0) return true;
        if (sources[0].revents != 0) return false;
    }
}

// The next key from the window or from standard input, whichever has one
// first; nothing at the end of the input.
std::optional<Key> nextMergedKey(KeyboardState& keyboard) {
    const WaitingForKey waiting;
    const bool readInput = keyboard.scripted || standardInputTypes();
    for (;;) {
        if (const auto key = windowKeys().pop()) return key;
        if (readInput && (keyboard.decoder.hasPending() || keyboard.decoder.fileDescriptor() < 0)) {
            return keyboard.decoder.nextKey();
        }
        if (waitForWindowOrInput(readInput ? keyboard.decoder.fileDescriptor() : -1)) {
            return keyboard.decoder.nextKey();
        }
    }
}

std::optional<Key> nextKey(KeyboardState& keyboard) {
    if (!windowKeys().active()) return keyboard.decoder.nextKey();
    return nextMergedKey(keyboard);
}

}  // namespace

CloseButtonTypes::CloseButtonTypes(int character) {
    windowKeys().setCloseKey(Key{static_cast<std::uint8_t>(character), 0});
}

CloseButtonTypes::~CloseButtonTypes() { windowKeys().setCloseKey(Key{kKeyEscape, 0}); }

int readKey() {
    consoleFlush();
    KeyboardState& keyboard = state();
    if (keyboard.pendingScanCode) {
        const int scan = *keyboard.pendingScanCode;
        keyboard.pendingScanCode.reset();
        return scan;
    }
    graphicsKeyWait();
    const std::optional<Key> key = nextKey(keyboard);
    if (!key) return endOfInput();
    if (key->character == 0) keyboard.pendingScanCode = key->scanCode;
    return key->character;
}

int readKeyEcho() {
    const bool extendedPending = state().pendingScanCode.has_value();
    const int key = readKey();
    if (key != 0 && !extendedPending) consolePutChar(static_cast<std::uint8_t>(key));
    return key;
}

namespace {

// A line typed key by key (into the window): Enter ends it, Backspace takes
// the last character back, extended keys do nothing.
bool readLineOfKeys(std::string& line) {
    for (;;) {
        const int key = readKey();
        if (key == 0) {
            readKey();
            continue;
        }
        // The input has ended (standard input beside the window).
        if (key == kKeyEscape && state().endDelivered) return !line.empty();
        if (key == kKeyEnter) {
            standardOutput("\n");
            return true;
        }
        if ((key == kKeyBackspace || key == 0x7F) && !line.empty()) {
            line.pop_back();
            standardOutput("\b \b");
        } else if (key >= 0x20 && key != 0x7F) {
            line += static_cast<char>(key);
            consolePutChar(static_cast<std::uint8_t>(key));
        }
    }
}

}  // namespace

bool readLine(std::string& line) {
    consoleFlush();
    KeyboardState& keyboard = state();
    line.clear();
    if (windowKeys().active()) return readLineOfKeys(line);
    for (;;) {
        const int byte = keyboard.decoder.nextByte();
        if (byte == ByteSource::kEnd) {
            if (!line.empty()) return true;
            endOfInput();
            return false;
        }
        if (byte == '\n' || byte == '\r') {
            standardOutput("\n");
            return true;
        }
        if ((byte == 0x08 || byte == 0x7F) && !line.empty()) {
            line.pop_back();
            standardOutput("\b \b");
            continue;
        }
        if (byte >= 0x20 && byte != 0x7F) {
            line += static_cast<char>(byte);
            consolePutChar(static_cast<std::uint8_t>(byte));
        }
    }
}

void setEndOfInputHandler(void (*handler)()) { state().endHandler = handler; }

void useKeySource(ByteSource* source, InputKind kind) {
    KeyboardState& keyboard = state();
    if (source == nullptr) keyboard.decoder = KeyDecoder(keyboard.standardInput, standardInputKind());
    else keyboard.decoder = KeyDecoder(*source, kind);
    keyboard.scripted = source != nullptr;
    keyboard.pendingScanCode.reset();
    keyboard.endDelivered = false;
}

void keyboardInit() {
    KeyboardState& keyboard = state();
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &keyboard.savedTerminal) != 0) return;
    keyboard.terminalSaved = true;
    termios raw = keyboard.savedTerminal;
    // Keys one by one, no echo, and Ctrl-C/Ctrl-\ as plain keys.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
}

void keyboardShutdown() {
    KeyboardState& keyboard = state();
    if (keyboard.terminalSaved) tcsetattr(STDIN_FILENO, TCSAFLUSH, &keyboard.savedTerminal);
}
