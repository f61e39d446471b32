// The JSON writer's documents read back by Python's json module, a reader
// that shares none of its code: strict about control characters, and fed
// the bytes as UTF-8 so that anything ill-formed is refused.
#include "run/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "support/fixture_image.h"

namespace {

// The document as Python reads it, written again with sorted keys, no
// blanks and every non-ASCII character escaped; or why it was refused.
std::string readBack(const std::string& document) {
    // Python is run with the document on standard input. decode('utf-8') is strict and raises on
    // ill-formed bytes, and json.loads rejects raw control characters inside strings by default.
    // json.dumps sorts the keys, drops blanks and escapes every non-ASCII character, so the result
    // does not depend on the writer's layout or key order.
    const ToolRun run = runTool({"python3", "-c",
                                 "import json, sys\n"
                                 "value = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
                                 "sys.stdout.write(json.dumps(value, sort_keys=True, separators=(',', ':')))\n"},
                                document);
    // By shell convention, 127 is the status of a command that could not be found; returning this
    // text makes the test fail with a readable reason.
    if (run.exitStatus == 127) return "python3 is missing";
    // On any other failure, Python's message on standard error becomes the result, so a mismatch
    // shows why the document was refused.
    return run.exitStatus == 0 ? run.output : "refused: " + run.errors;
}

// Uses every kind of call: string, integer and boolean fields, a key followed by null or by an
// empty container, an array of objects, and the integer extremes. The keys are written unsorted;
// kDiskReadBack has them sorted.
void writeDisk(JsonWriter& json) {
    json.beginObject();
    json.field("path", "/tmp/disk.img");
    json.field("sectors", std::uint32_t{204800});
    json.field("unit", "cylinder");
    json.key("partitions");
    json.beginArray();
    json.beginObject();
    json.field("number", 5);
    json.field("fat", true);
    json.field("label", "NO NAME    ");
    json.key("serial");
    json.null();
    json.key("empty");
    json.beginArray();
    json.endArray();
    json.key("nothing");
    json.beginObject();
    json.endObject();
    json.endObject();
    json.endArray();
    // Python's integers are unbounded, so the 64-bit extremes read back exactly only if the writer
    // prints every digit.
    json.field("largest", std::numeric_limits<std::uint64_t>::max());
    json.field("lowest", std::numeric_limits<std::int64_t>::min());
    // A uint8_t of 200 must read back as the number 200, not as a character.
    json.field("byte", std::uint8_t{200});
    json.field("short", std::int16_t{-7});
    json.field("dry", false);
    json.endObject();
}

// This is json.dumps's form of the document: sorted keys, no blanks, and the label's trailing
// blanks kept.
const char* const kDiskReadBack =
    R"({"byte":200,"dry":false,"largest":18446744073709551615,"lowest":-9223372036854775808,)"
    R"("partitions":[{"empty":[],"fat":true,"label":"NO NAME    ","nothing":{},"number":5,"serial":null}],)"
    R"("path":"/tmp/disk.img","sectors":204800,"short":-7,"unit":"cylinder"})";

// The same calls are made with and without indentation, and both must read back to the same value.
TEST(JsonWriter, ADocumentReadsBackIndentedOrNot) {
    for (const bool indented : {true, false}) {
        JsonWriter json(indented);
        writeDisk(json);
        EXPECT_TRUE(json.complete());
        EXPECT_EQ(readBack(json.text()), kDiskReadBack) << json.text();
        EXPECT_EQ(json.text().find('\n') == std::string::npos, !indented) << "only the indented one has lines";
    }
}

// A writer built with no argument indents: two spaces per level, ": " after a key, and an empty
// object stays "{}" on one line.
TEST(JsonWriter, TheIndentedLayout) {
    JsonWriter json;
    json.beginObject();
    json.field("a", 1);
    json.key("b");
    json.beginArray();
    json.value(true);
    json.value("x");
    json.endArray();
    json.key("c");
    json.beginObject();
    json.endObject();
    json.endObject();
    EXPECT_EQ(json.text(), "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    \"x\"\n  ],\n  \"c\": {}\n}");
}

TEST(JsonWriter, StringsAreEscapedAndStayValid) {
    const struct {
        const char* name;  // what the case is about
        std::string text;
        const char* readBack;  // as Python writes it again, ASCII only
    } cases[] = {
        {"plain", "FAT32", R"("FAT32")"},
        {"empty", "", R"("")"},
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"control characters", "\n\t\r\b\f", R"("\n\t\r\b\f")"},
        {"other controls", "\x01\x1f", R"("\u0001\u001f")"},
        {"a zero byte", std::string("a\0b", 3), R"("a\u0000b")"},
        {"delete", "\x7f", R"("\u007f")"},
        {"UTF-8", "\xc3\xa9t\xc3\xa9", R"("\u00e9t\u00e9")"},
        {"four bytes", "\xf0\x9f\x98\x80", R"("\ud83d\ude00")"},
        {"a code page byte", "CAF\x90", R"("CAF\u0090")"},
        {"a lead byte at the end", "x\xc3", R"("x\u00c3")"},
        {"overlong", "\xc0\xaf", R"("\u00c0\u00af")"},
        {"a surrogate", "\xed\xa0\x80", R"("\u00ed\u00a0\u0080")"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"},
        {"a lead byte before ASCII", "\xe2(x", R"("\u00e2(x")"},
    };
    // One document for all, so that Python starts once.
    JsonWriter json;
    json.beginArray();
    std::string expected;
    for (const auto& c : cases) {
        // The view is built from the std::string, so "a zero byte" keeps its length of 3; a const
        // char* would end at the zero.
        json.value(std::string_view(c.text));
        // The first case opens the bracket and later ones add a comma, as json.dumps separates
        // items; the closing "]" is added below.
        expected += (expected.empty() ? "[" : ",") + std::string(c.readBack);
    }
    json.endArray();
    EXPECT_EQ(readBack(json.text()), expected + "]") << json.text();
}

// A char array converts to bool by a standard conversion, which overload resolution prefers over a
// user-defined conversion to std::string_view. The writer must still write "yes" as a string.
TEST(JsonWriter, ATextLiteralIsAString) {
    JsonWriter json;
    json.value("yes");
    EXPECT_EQ(json.text(), "\"yes\"");
    EXPECT_TRUE(json.complete()) << "a single value is a document";
}

// Each writer breaks the nesting rules, stops before a document is finished, or writes nothing,
// and complete() must then be false. text() is printed to show what was written.
TEST(JsonWriter, ACallOutOfPlaceBreaksTheDocument) {
    const struct {
        const char* name;
        void (*write)(JsonWriter&);
    } cases[] = {
        {"a value without its key", [](JsonWriter& j) { j.beginObject(); j.value(1); j.endObject(); }},
        {"a key in an array", [](JsonWriter& j) { j.beginArray(); j.key("a"); j.value(1); j.endArray(); }},
        {"a key at the top", [](JsonWriter& j) { j.key("a"); j.value(1); }},
        {"a key twice", [](JsonWriter& j) { j.beginObject(); j.key("a"); j.key("b"); j.value(1); j.endObject(); }},
        {"a key without its value", [](JsonWriter& j) { j.beginObject(); j.key("a"); j.endObject(); }},
        {"the other kind closed", [](JsonWriter& j) { j.beginObject(); j.endArray(); }},
        {"nothing to close", [](JsonWriter& j) { j.endObject(); }},
        {"a second document", [](JsonWriter& j) { j.beginArray(); j.endArray(); j.value(true); }},
        {"left open", [](JsonWriter& j) { j.beginObject(); j.field("a", 1); }},
        {"nothing at all", [](JsonWriter&) {}},
    };
    for (const auto& c : cases) {
        // A fresh writer is made for each case, so one broken state never carries into the next.
        JsonWriter json;
        c.write(json);
        EXPECT_FALSE(json.complete()) << c.name << ": " << json.text();
    }
}

}  // namespace
