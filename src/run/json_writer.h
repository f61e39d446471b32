// One JSON document (RFC 8259) written as text, for the command line's
// --json: objects, arrays, strings, 64-bit integers, booleans and null.
//
// Strings are taken as UTF-8 and written as they are but for '"', '\' and
// the control characters, which are escaped. A byte that is not part of a
// well-formed UTF-8 sequence (a label in a DOS code page, say) is written
// as \u00XX, the byte read as Latin-1: the document stays valid, and the
// byte's value can be recovered.
//
// Integers are written whole, all 64 bits: a reader that keeps numbers as
// doubles loses the digits past 2^53 (no disk here comes near).
//
// Indented, the layout is two spaces a level with "key": value, as most
// tools print; else nothing between the tokens. No newline after the last.
//
// A call out of place (a value in an object without its key, a key
// outside an object or twice, an end that closes nothing or the other
// kind, a second document) writes nothing and marks the document broken.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class JsonWriter {
public:
    explicit JsonWriter(bool indented = true) : indented_(indented) {}

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // In an object, before each value.
    void key(std::string_view name);

    void value(std::string_view text);
    // Not taken as a bool.
    void value(const char* text) { value(std::string_view(text)); }
    void value(bool flag);
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    void value(T number) {
        if constexpr (std::is_signed_v<T>) writeSigned(number);
        else writeUnsigned(number);
    }
    void null();

    template <typename T>
    void field(std::string_view name, const T& v) {
        key(name);
        value(v);
    }

    const std::string& text() const { return out_; }
    // One whole value written, every object and array closed, no call out
    // of place.
    bool complete() const { return !broken_ && levels_.empty() && done_; }

private:
    struct Level {
        bool object = false;
        bool empty = true;
    };
    bool beforeValue();
    void open(char bracket, bool object);
    void close(char bracket, bool object);
    void newLine();
    void scalar(std::string_view token);
    void writeSigned(std::int64_t number);
    void writeUnsigned(std::uint64_t number);

    std::string out_;
    std::vector<Level> levels_;
    bool indented_;
    bool keyWritten_ = false;
    bool done_ = false;
    bool broken_ = false;
};
