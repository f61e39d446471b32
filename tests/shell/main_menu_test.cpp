/*
 * Tests the partition selection list and the main menu against a model built in memory, with no
 * disk or program run. The fixture lays out a FAT16 primary that has DOS drive C, an extended
 * partition holding an incompatible FAT12 logical, and a Linux primary, and links all four, in
 * that order, into the list that selectPartition draws. CapturedOutput supplies the keys and
 * collects both screen and log. Each test adjusts the model or globals, feeds a key script, then
 * checks the rows, the "Partition selected" log line or the value returned.
 */
#include "shell/main_menu.h"

#include <gtest/gtest.h>

#include "support/captured_output.h"
#include "support/model_builder.h"

namespace {

class PartitionList : public ::testing::Test {
protected:
    void SetUp() override {
        // 20097 sectors are 10,289,664 bytes, about 9.8 MiB, and row 1 expects "9MB". Row 2
        // likewise shows 40320 sectors as 19MB, and rows 3 and 4 show 2000 and 2047 sectors as
        // 0MB, so the column shows whole megabytes rounded down.
        Partition& fat16 = model.primary(0, 0x06, 63, 20097);
        FatInfo& f = model.fat(fat16, 16);
        f.serialNumber = 0x1234ABCD;
        // dosDriveList owns the drive through a unique_ptr, and f.dosDrive only points into it.
        // Clearing the list therefore needs that pointer nulled first, as the letters test does.
        DosDrive& c = *dosDriveList.emplace_back(std::make_unique<DosDrive>());
        c.letter = 'C';
        f.dosDrive = &c;
        // Going by the expected rows, "*" marks resizable and "#" marks movable. This partition
        // shows both, the extended partition only "*", and the Linux one only "#".
        fat16.movable = fat16.resizable = 1;
        Partition& extended = model.primary(1, 0x05, 20160, 40320);
        extended.resizable = 1;
        Partition& logical = model.logical(extended, 20160, 0x01, 20223, 2000);
        model.fat(logical, 12).serialNumber = 0xA;
        // This flag gives row 3 its "!" right after the L.
        logical.incompatible = 1;
        Partition& linux = model.primary(2, 0x83, 60480, 2047);
        linux.movable = 1;
        // The order of these calls fixes the numbers 1 to 4 in the list.
        model.list(fat16);
        model.list(extended);
        model.list(logical);
        model.list(linux);
    }
    ModelBuilder model;
};

TEST_F(PartitionList, RowsShowFlagsLettersSerialsAndSizes) {
    // Escape cancels the prompt once the list is drawn, so selectPartition returns 0 and the
    // screen holds the whole list.
    CapturedOutput out("\x1b");
    EXPECT_EQ(selectPartition('3'), 0);
    const std::string screen = out.screen();
    EXPECT_NE(screen.find("\nPlease select a partition to analyze. Available partitions are:\n\n"), std::string::npos);
    EXPECT_NE(screen.find(" 1  P *#   0   BigDOS FAT16                     C:   1234ABCD      9MB\n"),
              std::string::npos) << screen;
    EXPECT_NE(screen.find(" 2  E *    0   Extended Partition               -        -        19MB\n"),
              std::string::npos) << screen;
    EXPECT_NE(screen.find(" 3  L!     0   DOS FAT12                        -:   0000000A      0MB\n"),
              std::string::npos) << screen;
    EXPECT_NE(screen.find(" 4  P  #   0   Linux Native                     -        -         0MB\n"),
              std::string::npos) << screen;
}

TEST_F(PartitionList, WithoutDosDrivesTheLetterIsTheOneDosAssigns) {
    // DOS started from a floppy names no drives of the hard disks: the list
    // then shows the letters DOS assigns them, as the information pages do.
    Partition& fat16 = *partitionList;
    Partition& logical = *fat16.next->next;
    fat16.fatInfo->dosDrive = nullptr;
    dosDriveList.clear();
    fat16.fatInfo->driveLetter = 'C';
    // Zero means no predicted letter, and the row then shows "-:" next to the serial.
    logical.fatInfo->driveLetter = 0;  // none predicted
    {
        CapturedOutput out("\x1b");
        EXPECT_EQ(selectPartition('3'), 0);
        const std::string screen = out.screen();
        EXPECT_NE(screen.find(" 1  P *#   0   BigDOS FAT16                     C:   1234ABCD"), std::string::npos)
            << screen;
        EXPECT_NE(screen.find(" 3  L!     0   DOS FAT12                        -:   0000000A"), std::string::npos)
            << screen;
    }
    logical.fatInfo->driveLetter = 'D';
    CapturedOutput again("\x1b");
    selectPartition('3');
    EXPECT_NE(again.screen().find(" 3  L!     0   DOS FAT12                        D:   0000000A"), std::string::npos)
        << again.screen();
}

TEST_F(PartitionList, FaultyDiskIsLeftOutAndNumbersCloseUp) {
    Partition* firstDiskList = partitionList;
    ModelBuilder second(0x81);
    Partition& other = second.primary(0, 0x06, 63, 4000);
    // The second disk's list follows the first's.
    partitionList = firstDiskList;
    Partition* last = partitionList;
    while (last->next != nullptr) last = last->next;
    last->next = &other;
    // With its disk faulty, the first disk's four rows drop out, and the second disk's partition,
    // disk column 1, takes number 1.
    model.disk().faulty = 1;
    CapturedOutput out("1\r");
    EXPECT_EQ(selectPartition('3'), 0);
    const std::string screen = out.screen();
    EXPECT_NE(screen.find(" 1  P      1   BigDOS FAT16"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Partition Info (partition #1):"), std::string::npos);
    EXPECT_NE(out.log().find("Partition selected: 1\n"), std::string::npos);
}

struct EntryCase {
    const char* name;
    std::string keys;
    // A value of 0 means no "Partition selected" line may appear in the log.
    int chosen;  // 0: cancelled
};

// Entry reads at most three digits, with a leading zero meaning octal. "010" is 8, past the four
// rows, so it cancels. "0004" stops at "000", which is 0. Backspace removes the last digit, so
// "13\b" picks 1. Other keys, including the two-byte "\0K", are ignored.
const EntryCase kEntries[] = {
    {"plain", "3\r", 3},
    {"octal_010_is_8_so_cancelled", "010\r", 0},
    {"leading_zero_octal", "02\r", 2},
    {"zero_eight_reads_zero", "08\r", 0},
    {"fourth_digit_ignored", "0004\r", 0},
    {"backspace_drops_a_digit", "13\b\r", 1},
    {"backspace_with_nothing_typed", "\b4\r", 4},
    {"empty_return_cancels", "\r", 0},
    {"escape_after_digits_cancels", "2\x1b", 0},
    {"zero_cancels", "0\r", 0},
    {"beyond_the_list_cancels", "5\r", 0},
    {"other_keys_ignored", std::string("a\0K2\r", 5), 2},
};

class NumberEntry : public PartitionList, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(NumberEntry, ChoosesThePartitionShownUnderTheNumber) {
    const EntryCase& c = GetParam();
    CapturedOutput out(c.keys);
    // Choosing a partition opens its information pages, and these throw EndOfKeys when the script
    // runs out, so that throw counts as a choice made.
    try {
        EXPECT_EQ(selectPartition('3'), 0);
    } catch (const EndOfKeys&) {
        // The information pages ran out of keys: a partition was chosen.
    }
    const std::string log = out.log();
    if (c.chosen == 0) {
        EXPECT_EQ(log.find("Partition selected"), std::string::npos) << log;
    } else {
        EXPECT_NE(log.find("Partition selected: " + std::to_string(c.chosen) + "\n"), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NumberEntry, ::testing::ValuesIn(kEntries),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PartitionList, ExitRestartsOnlyAfterChanges) {
    {
        CapturedOutput out("x4");
        // changesMade is global and decides whether Exit (key 4) asks for a restart. It is reset
        // to 0 so that later tests start without changes.
        changesMade = 0;
        EXPECT_EQ(mainMenu(), ExitNoRestart);
    }
    {
        CapturedOutput out("4");
        changesMade = 1;
        EXPECT_EQ(mainMenu(), ExitRestart);
        changesMade = 0;
    }
}

TEST_F(PartitionList, MenuChoiceIsLogged) {
    CapturedOutput out("3\x1b");
    // Key 3 opens the selection and Escape leaves it, so the menu reports NoChange and logs only
    // the command.
    EXPECT_EQ(mainMenu(), NoChange);
    EXPECT_EQ(out.log(), "User command 3 at main menu\n");
}

}  // namespace
