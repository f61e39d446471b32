/*
 * Reads bytes through a push-back queue and decodes them into keys: plain bytes pass through, 00h
 * followed by a scan code gives an extended key, and ESC starts a CSI sequence or, from a terminal
 * only, an SS3 sequence, matched against fixed tables. An ESC not followed within kEscapeTimeoutMs
 * by an introducer is the ESC key itself, and the byte that did follow is pushed back for the next
 * call.
 */
#include "platform/key_decoder.h"

#include <string>

namespace {


Key extended(std::uint8_t scanCode) { return Key{0, scanCode}; }

// The final byte of a CSI or SS3 sequence without parameters.
std::optional<Key> keyForFinal(int final) {
    switch (final) {
        case 'A': return extended(ScanUp);
        case 'B': return extended(ScanDown);
        case 'C': return extended(ScanRight);
        case 'D': return extended(ScanLeft);
        case 'H': return extended(ScanHome);
        case 'F': return extended(ScanEnd);
        case 'Z': return extended(ScanShiftTab);
        default: return std::nullopt;
    }
}

// "CSI n ~" keys of the VT220 family.
std::optional<Key> keyForTilde(int number) {
    switch (number) {
        case 1: case 7: return extended(ScanHome);
        case 2: return extended(ScanInsert);
        case 3: return extended(ScanDelete);
        case 4: case 8: return extended(ScanEnd);
        case 5: return extended(ScanPageUp);
        case 6: return extended(ScanPageDown);
        default: return std::nullopt;
    }
}

// The first parameter of a sequence; 0 when it is empty.
int leadingNumber(const std::string& parameters) {
    int number = 0;
    for (char c : parameters) {
        if (c == ';') break;
        if (number < 1000) number = number * 10 + (c - '0');
    }
    return number;
}

}  // namespace

int KeyDecoder::read(int timeoutMs) {
    if (!pushedBack_.empty()) {
        const int byte = pushedBack_.front();
        pushedBack_.pop_front();
        return byte;
    }
    return source_->next(timeoutMs);
}

int KeyDecoder::nextByte() {
    const int byte = read(-1);
    // The wait is unbounded, so a negative result here means the end of input or a source error,
    // both returned as kEnd.
    return byte < 0 ? ByteSource::kEnd : byte;
}

std::optional<Key> KeyDecoder::nextKey() {
    for (;;) {
        const int byte = read(-1);
        if (byte < 0) return std::nullopt;
        if (byte == 0) {
            // A script's extended key: 00h followed by the scan code.
            const int scan = read(-1);
            if (scan < 0) return std::nullopt;
            return extended(static_cast<std::uint8_t>(scan));
        }
        if (byte == kKeyEscape) {
            if (auto key = decodeEscape()) return key;
            continue;  // a sequence the program has no key for
        }
        // A terminal's DEL key sends 7Fh, delivered here as Backspace; from a pipe 7Fh passes
        // through unchanged.
        if (byte == 0x7F && kind_ == InputKind::Terminal) return Key{0x08, 0};
        return Key{static_cast<std::uint8_t>(byte), 0};
    }
}

std::optional<Key> KeyDecoder::decodeEscape() {
    const int introducer = read(kEscapeTimeoutMs);
    // SS3 (ESC O) is decoded only from a terminal; from a pipe, ESC O is the ESC key followed by
    // the letter O.
    if (introducer == '[' || (introducer == 'O' && kind_ == InputKind::Terminal)) {
        if (auto key = decodeSequence(introducer)) return key;
        // An unknown sequence yields nothing, so nextKey drops it, and its bytes are not pushed
        // back.
        return std::nullopt;
    }
    if (introducer >= 0) pushedBack_.push_back(introducer);
    return Key{kKeyEscape, 0};
}

std::optional<Key> KeyDecoder::decodeSequence(int introducer) {
    std::string parameters;
    for (;;) {
        const int byte = read(kEscapeTimeoutMs);
        // A timeout in the middle of a sequence drops what was read so far.
        if (byte < 0) return std::nullopt;
        if ((byte >= '0' && byte <= '9') || byte == ';') {
            parameters += static_cast<char>(byte);
            // More than 16 parameter bytes abandon the sequence.
            if (parameters.size() > 16) return std::nullopt;
            continue;
        }
        if (introducer == 'O' || parameters.empty()) return keyForFinal(byte);
        // ESC [ 5 ~ gives Page Up and ESC [ 1 ; 5 C gives Ctrl+Right, while ESC [ 1 ; 2 C, with
        // any other modifier, falls back to plain Right.
        if (byte == '~') return keyForTilde(leadingNumber(parameters));
        const auto separator = parameters.find(';');
        const bool control = separator != std::string::npos && parameters.substr(separator + 1) == "5";
        if (control && byte == 'C') return extended(ScanCtrlRight);
        if (control && byte == 'D') return extended(ScanCtrlLeft);
        return keyForFinal(byte);
    }
}
