// Turns the bytes of a terminal or a pipe into the keys the BIOS delivers:
// a character, or an extended key (character 0 and a scan code).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

// Scan codes of the extended keys the program knows.
enum ScanCode : std::uint8_t {
    ScanShiftTab = 0x0F,
    ScanHome = 0x47,
    ScanUp = 0x48,
    ScanPageUp = 0x49,
    ScanLeft = 0x4B,
    ScanRight = 0x4D,
    ScanEnd = 0x4F,
    ScanDown = 0x50,
    ScanPageDown = 0x51,
    ScanInsert = 0x52,
    ScanDelete = 0x53,
    ScanCtrlLeft = 0x73,
    ScanCtrlRight = 0x74,
};

// The characters of the plain keys the program reads.
constexpr int kKeyBackspace = 0x08;
constexpr int kKeyEnter = 0x0D;
constexpr int kKeyEscape = 0x1B;

struct Key {
    std::uint8_t character = 0;  // 0 for an extended key
    std::uint8_t scanCode = 0;   // meaningful only for an extended key
};

// Where the bytes come from. next() waits at most timeoutMs milliseconds
// (a negative timeout waits for ever).
class ByteSource {
public:
    static constexpr int kTimeout = -1;
    static constexpr int kEnd = -2;
    virtual ~ByteSource() = default;
    virtual int next(int timeoutMs) = 0;
    // The descriptor to wait on for the next byte; -1 when the bytes are in
    // memory (never a wait).
    virtual int fileDescriptor() const { return -1; }
};

enum class InputKind { Terminal, Pipe };

class KeyDecoder {
public:
    // How long a terminal may take between the bytes of one key sequence
    // before an ESC counts as the ESC key.
    static constexpr int kEscapeTimeoutMs = 50;

    KeyDecoder(ByteSource& source, InputKind kind) : source_(&source), kind_(kind) {}

    // The next key, or nothing at the end of the input.
    std::optional<Key> nextKey();
    // One raw byte (for line input), or ByteSource::kEnd.
    int nextByte();
    // Bytes already read from the source and not yet decoded.
    bool hasPending() const { return !pushedBack_.empty(); }
    int fileDescriptor() const { return source_->fileDescriptor(); }

private:
    int read(int timeoutMs);
    std::optional<Key> decodeEscape();
    std::optional<Key> decodeSequence(int introducer);

    ByteSource* source_;
    InputKind kind_;
    std::deque<int> pushedBack_;
};
