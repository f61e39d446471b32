#include "platform/keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/console.h"
#include "platform/key_decoder.h"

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

private:
    int fd_;
    bool ended_ = false;
};

InputKind standardInputKind() { return isatty(STDIN_FILENO) ? InputKind::Terminal : InputKind::Pipe; }

struct KeyboardState {
    FileDescriptorSource standardInput{STDIN_FILENO};
    KeyDecoder decoder{standardInput, standardInputKind()};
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

}  // namespace

int readKey() {
    consoleFlush();
    KeyboardState& keyboard = state();
    if (keyboard.pendingScanCode) {
        const int scan = *keyboard.pendingScanCode;
        keyboard.pendingScanCode.reset();
        return scan;
    }
    const std::optional<Key> key = keyboard.decoder.nextKey();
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

bool readLine(std::string& line) {
    consoleFlush();
    KeyboardState& keyboard = state();
    line.clear();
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
