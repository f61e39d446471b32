/*
 * Checks that parseSwitches sets fields of the global options from command-line arguments. For
 * each argument it rejects, it writes "Invalid argument '...'. Press any key" and waits for one
 * key. Each table case resets options, captures the screen through redirectScreen and supplies
 * keys through a pipe-kind ScriptedBytes. It then compares all eight fields and counts the
 * rejection messages. The screen sink and key source point at locals, so both are reset before the
 * test returns.
 */
#include "run/switches.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "support/fake_keys.h"
#include "support/program_run.h"

namespace {

struct SwitchCase {
    const char* name;
    std::vector<const char*> arguments;
    Options expected;
    // Each rejection writes one such report and waits for one key.
    int rejected;  // how many "Invalid argument" reports
};

// Starts from the defaults and applies one change, so the table's captureless lambdas can be
// passed as function pointers.
Options with(void (*set)(Options&)) {
    Options o;
    set(o);
    return o;
}

// /drive:N gives 0x80 + N, and 127 gives 0xFF; 65408 is refused. Text after the digits is ignored,
// a refused /drive keeps the value set before it, and the last accepted one wins. Only whole
// names, "h" and "?" are recognised. The braces in "everything" fill Options by member position.
const SwitchCase kCases[] = {
    {"upper_case", {"/NOBOOT"}, with([](Options& o) { o.noBoot = 1; }), 0},
    {"dash_prefix", {"-noboot"}, with([](Options& o) { o.noBoot = 1; }), 0},
    {"mixed_case", {"/NoBoot"}, with([](Options& o) { o.noBoot = 1; }), 0},
    {"abbreviation_rejected", {"/nob"}, Options{}, 1},
    {"no_prefix_rejected", {"noboot"}, Options{}, 1},
    {"newlog", {"/newlog"}, with([](Options& o) { o.newLog = 1; }), 0},
    {"drive_zero_is_80h", {"/drive:0"}, with([](Options& o) { o.drive = 0x80; }), 0},
    {"drive_one_is_81h", {"/DRIVE:1"}, with([](Options& o) { o.drive = 0x81; }), 0},
    {"drive_trailing_text_ignored", {"/drive:1x"}, with([](Options& o) { o.drive = 0x81; }), 0},
    {"drive_empty_rejected", {"/drive:"}, Options{}, 1},
    {"drive_letter_rejected", {"/drive:c"}, Options{}, 1},
    {"drive_last_number_counts", {"/drive:2", "/drive:x", "/drive:1"}, with([](Options& o) { o.drive = 0x81; }), 1},
    {"drive_rejected_keeps_previous", {"/drive:3", "/drive:"}, with([](Options& o) { o.drive = 0x83; }), 1},
    {"drive_beyond_bios_numbers_rejected", {"/drive:65408"}, Options{}, 1},
    {"drive_highest_bios_number", {"/drive:127"}, with([](Options& o) { o.drive = 0xFF; }), 0},
    {"drive_without_colon_rejected", {"/drive1"}, Options{}, 1},
    {"help_question_mark", {"/?"}, with([](Options& o) { o.help = 1; }), 0},
    {"help_word", {"-HELP"}, with([](Options& o) { o.help = 1; }), 0},
    {"help_letter", {"/h"}, with([](Options& o) { o.help = 1; }), 0},
    {"double_question_mark_rejected", {"/??"}, Options{}, 1},
    {"ignsectsize", {"/IgnSectSize"}, with([](Options& o) { o.ignSectSize = 1; }), 0},
    {"killrescue", {"/killrescue"}, with([](Options& o) { o.killRescue = 1; }), 0},
    {"readonly", {"/readonly"}, with([](Options& o) { o.readOnly = 1; }), 0},
    {"textmode", {"/textmode"}, with([](Options& o) { o.textMode = 1; }), 0},
    {"twice_is_once", {"/noboot", "/noboot"}, with([](Options& o) { o.noBoot = 1; }), 0},
    {"unknown_letter", {"/x"}, Options{}, 1},
    {"bare_prefix", {"/"}, Options{}, 1},
    {"long_dash_option", {"--disk"}, Options{}, 1},
    {"everything", {"/noboot", "/newlog", "/drive:0", "/textmode", "/readonly", "/killrescue", "/ignsectsize"},
     Options{1, 1, 0x80, 1, 0, 1, 1, 1}, 0},
};

bool sameOptions(const Options& a, const Options& b) {
    // Every field of Options is compared one by one.
    return a.noBoot == b.noBoot && a.newLog == b.newLog && a.drive == b.drive && a.textMode == b.textMode &&
           a.help == b.help && a.readOnly == b.readOnly && a.killRescue == b.killRescue &&
           a.ignSectSize == b.ignSectSize;
}

class SwitchParsing : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchParsing, FillsOptions) {
    const SwitchCase& c = GetParam();
    std::string screen;
    redirectScreen([&](std::string_view bytes) { screen.append(bytes); });
    // More keys than any case waits for, so no rejection's wait finds the source empty.
    ScriptedBytes keys(std::string(8, ' '));
    useKeySource(&keys, InputKind::Pipe);

    // argv[0] is the program path; it is never counted as a rejected argument.
    std::vector<const char*> argv{"A:\\TOLVANE.EXE"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    // options is global; resetting it keeps an earlier case's values out of this one.
    options = Options{};
    parseSwitches(static_cast<int>(argv.size()), argv.data());
    // Flushing delivers buffered console text to the capture before it is checked.
    consoleFlush();

    useKeySource(nullptr, InputKind::Pipe);
    redirectScreen([](std::string_view) {});
    EXPECT_TRUE(sameOptions(options, c.expected));
    EXPECT_EQ(countOccurrences(plainText(screen), "Invalid argument '"), c.rejected);
}

INSTANTIATE_TEST_SUITE_P(Table, SwitchParsing, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SwitchParsing, RejectionNamesTheWholeArgumentAndWaitsForOneKey) {
    std::string screen;
    redirectScreen([&](std::string_view bytes) { screen.append(bytes); });
    // An arrow key is one key: its scan code must not answer the second wait.
    ScriptedBytes keys(std::string("\0K", 2) + "z" + "rest");
    useKeySource(&keys, InputKind::Pipe);
    const char* argv[] = {"A:\\TOLVANE.EXE", "-nob", "plain"};
    options = Options{};
    parseSwitches(3, argv);
    consoleFlush();
    // 'r' being next proves that exactly two keys were taken.
    EXPECT_EQ(keys.next(-1), 'r');  // exactly the arrow and "z" were consumed
    useKeySource(nullptr, InputKind::Pipe);
    redirectScreen([](std::string_view) {});
    EXPECT_EQ(plainText(screen),
              "Invalid argument '-nob'. Press any key\nInvalid argument 'plain'. Press any key\n");
}

}  // namespace
