/*
 * Builds one JSON document as text in out_, call by call, with a stack of Level entries for the
 * open objects and arrays. Each entry records whether the container already has a member. Every
 * value passes through beforeValue, which writes the separating comma and the indentation or
 * refuses a value out of place. key does the same for object members and sets keyWritten_, so that
 * exactly one value may follow it. broken_ sticks once set: every later call writes nothing, and
 * done_ marks the top-level value as finished.
 */
#include "run/json_writer.h"

#include <cstdio>

namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at the front of `text`
// (no overlong forms, no surrogates, nothing above U+10FFFF); 0 when there
// is none.
std::size_t sequenceLength(std::string_view text) {
    // Callers pass a non-empty view: at(0) is read before any size check, and later bytes only
    // after the length test below.
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // The second byte's range is narrowed per lead byte to shut out overlong forms (E0, F0),
    // UTF-16 surrogates (ED) and code points past U+10FFFF (F4).
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    // C0 and C1 could only start overlong two-byte forms, so they fall through to 0, as do lone
    // continuation bytes 80–BF and F5–FF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A truncated sequence, such as E2 82 at the very end, returns 0, so its lead byte is escaped
    // alone and the bytes after it are tried on their own.
    if (text.size() < length || at(1) < low || at(1) > high) return 0;
    // Beyond the second byte, any continuation byte is allowed, since the second byte's range
    // already rules out every bad form.
    for (std::size_t i = 2; i < length; ++i) {
        if (!continuation(at(i))) return 0;
    }
    return length;
}

void escapedByte(std::string& out, unsigned char c) {
    char code[8];
    std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
    out += code;
}

void escapedAscii(std::string& out, char c) {
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: break;
    }
    if (static_cast<unsigned char>(c) < 0x20) escapedByte(out, static_cast<unsigned char>(c));
    else out += c;
}

void quoted(std::string& out, std::string_view text) {
    out += '"';
    while (!text.empty()) {
        const std::size_t length = sequenceLength(text);
        // Only one byte is consumed, so the byte after a bad one still gets its own chance to
        // start a sequence.
        if (length == 0) {
            escapedByte(out, static_cast<unsigned char>(text.front()));
            text.remove_prefix(1);
        } else if (length == 1) {
            escapedAscii(out, text.front());
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    out += '"';
}

}  // namespace

// Two spaces for each container still open; close pops its level first, so the closing bracket
// lines up with its parent's members.
void JsonWriter::newLine() {
    if (!indented_) return;
    out_ += '\n';
    out_.append(levels_.size() * 2, ' ');
}

// Commas and the line a value starts on; false when no value belongs here.
bool JsonWriter::beforeValue() {
    // Any call after a fault, or a second top-level value once the first is done, breaks the
    // document.
    if (broken_ || (levels_.empty() && done_)) {
        broken_ = true;
        return false;
    }
    if (levels_.empty()) return true;
    Level& level = levels_.back();
    // In an object, key has already written the comma and line break, so the value goes on the
    // key's line; this only consumes the pending key.
    if (level.object) {
        if (!keyWritten_) {
            broken_ = true;
            return false;
        }
        keyWritten_ = false;
        return true;
    }
    // In an array, a comma goes before every element but the first.
    if (!level.empty) out_ += ',';
    level.empty = false;
    newLine();
    return true;
}

void JsonWriter::key(std::string_view name) {
    // Refused when the writer is broken, outside an object, or when a key still waits for its
    // value.
    if (broken_ || levels_.empty() || !levels_.back().object || keyWritten_) {
        broken_ = true;
        return;
    }
    Level& level = levels_.back();
    if (!level.empty) out_ += ',';
    level.empty = false;
    newLine();
    quoted(out_, name);
    out_ += indented_ ? ": " : ":";
    keyWritten_ = true;
}

void JsonWriter::open(char bracket, bool object) {
    if (!beforeValue()) return;
    out_ += bracket;
    // The new level starts empty, so its first member gets no comma; that member's newLine already
    // counts the new depth.
    levels_.push_back({object, true});
}

void JsonWriter::close(char bracket, bool object) {
    // Closing while a key waits for its value, or closing the other kind of container, breaks the
    // document.
    if (broken_ || levels_.empty() || levels_.back().object != object || keyWritten_) {
        broken_ = true;
        return;
    }
    const bool empty = levels_.back().empty;
    levels_.pop_back();
    // An empty container closes on the same line, giving {} or [].
    if (!empty) newLine();
    out_ += bracket;
    if (levels_.empty()) done_ = true;
}

void JsonWriter::beginObject() { open('{', true); }
void JsonWriter::endObject() { close('}', true); }
void JsonWriter::beginArray() { open('[', false); }
void JsonWriter::endArray() { close(']', false); }

void JsonWriter::scalar(std::string_view token) {
    if (!beforeValue()) return;
    out_ += token;
    if (levels_.empty()) done_ = true;
}

// The string is quoted into its own token first, so that beforeValue alone decides whether
// anything reaches out_.
void JsonWriter::value(std::string_view text) {
    std::string token;
    quoted(token, text);
    scalar(token);
}

void JsonWriter::value(bool flag) { scalar(flag ? "true" : "false"); }
void JsonWriter::null() { scalar("null"); }
// std::to_string writes every digit, so the full 64-bit value appears in the text.
void JsonWriter::writeSigned(std::int64_t number) { scalar(std::to_string(number)); }
void JsonWriter::writeUnsigned(std::uint64_t number) { scalar(std::to_string(number)); }
