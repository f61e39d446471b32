/*
 * Runs scripted byte strings through KeyDecoder and checks the BIOS-style keys it yields, each a
 * character and a scan code. A table of cases names the input kind. It shows that escape sequences
 * decode from a pipe as from a terminal, while DEL becomes backspace only on a terminal. A NUL
 * followed by a scan code gives an extended key, and unknown or unfinished input gives nothing.
 */
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/fake_keys.h"

namespace {

struct DecodeCase {
    const char* name;
    std::string bytes;
    InputKind kind;
    std::vector<Key> keys;
};

// Drains the decoder until nextKey returns nothing. That covers the keys finished before the end,
// with none left to wait for.
std::vector<Key> decodeAll(const std::string& bytes, InputKind kind) {
    ScriptedBytes source(bytes);
    KeyDecoder decoder(source, kind);
    std::vector<Key> keys;
    while (auto key = decoder.nextKey()) keys.push_back(*key);
    return keys;
}

// A plain key has scan code 0, while an extended key (next line) has character 0 and only a scan
// code, as the BIOS reports it.
Key ch(char c) { return Key{static_cast<std::uint8_t>(c), 0}; }
Key ext(std::uint8_t scan) { return Key{0, scan}; }

// In lone_escape_then_timeout the 01h byte yields no key: the escape comes out alone and [ and A
// follow as plain characters. Tilde codes 1 and 7 both give Home, and 4 and 8 both give End.
const DecodeCase kCases[] = {
    {"plain_bytes", "a1\r", InputKind::Pipe, {ch('a'), ch('1'), ch('\r')}},
    {"scripted_extended_key", std::string("\0K\0M", 4), InputKind::Pipe, {ext(ScanLeft), ext(ScanRight)}},
    {"csi_arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", InputKind::Terminal,
     {ext(ScanUp), ext(ScanDown), ext(ScanRight), ext(ScanLeft)}},
    {"csi_arrows_from_pipe", "\x1b[D", InputKind::Pipe, {ext(ScanLeft)}},
    {"ss3_arrows_and_home_end", "\x1bOA\x1bOH\x1bOF", InputKind::Terminal,
     {ext(ScanUp), ext(ScanHome), ext(ScanEnd)}},
    {"tilde_keys", "\x1b[1~\x1b[4~\x1b[5~\x1b[6~\x1b[7~\x1b[8~", InputKind::Terminal,
     {ext(ScanHome), ext(ScanEnd), ext(ScanPageUp), ext(ScanPageDown), ext(ScanHome), ext(ScanEnd)}},
    {"shift_tab", "\x1b[Z", InputKind::Terminal, {ext(ScanShiftTab)}},
    {"control_arrows", "\x1b[1;5D\x1b[1;5C", InputKind::Terminal, {ext(ScanCtrlLeft), ext(ScanCtrlRight)}},
    {"unknown_sequence_is_dropped", "\x1b[99~x", InputKind::Terminal, {ch('x')}},
    {"lone_escape_at_end", "\x1b", InputKind::Terminal, {ch('\x1b')}},
    {"lone_escape_then_timeout", "\x1b\x01[A", InputKind::Terminal, {ch('\x1b'), ch('['), ch('A')}},
    {"escape_then_other_key", "\x1by", InputKind::Pipe, {ch('\x1b'), ch('y')}},
    {"delete_is_backspace_on_terminal", "\x7f", InputKind::Terminal, {ch('\b')}},
    {"delete_stays_itself_from_pipe", "\x7f", InputKind::Pipe, {ch('\x7f')}},
    {"truncated_extended_key", std::string("\0", 1), InputKind::Pipe, {}},
};

class KeyDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(KeyDecoding, DeliversBiosKeys) {
    const DecodeCase& c = GetParam();
    const std::vector<Key> keys = decodeAll(c.bytes, c.kind);
    ASSERT_EQ(keys.size(), c.keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].character, c.keys[i].character) << "key " << i;
        EXPECT_EQ(keys[i].scanCode, c.keys[i].scanCode) << "key " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, KeyDecoding, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Forty digits make an overlong sequence: it must end without an extended key (no character 0),
// and the A after it still arrives as itself.
TEST(KeyDecoding, OverlongSequenceEndsWithoutAKey) {
    const std::vector<Key> keys = decodeAll("\x1b[" + std::string(40, '1') + "A", InputKind::Terminal);
    ASSERT_FALSE(keys.empty());
    for (const Key& key : keys) EXPECT_NE(key.character, 0);
    EXPECT_EQ(keys.back().character, 'A');
}

}  // namespace
