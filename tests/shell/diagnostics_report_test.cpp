// The diagnostics report: what reaches the screen and the log, and how the
// answer to its question is read.
#include "shell/diagnostics_report.h"

#include "disk/diagnostics.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "disk/model.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/keyboard.h"
#include "run/output.h"
#include "support/fake_keys.h"
#include "support/model_builder.h"
#include "support/program_run.h"

namespace {

// The screen shows this after the list, or alone when the list is empty. It never reaches the log.
const std::string kQuestion =
    "\nDo you want to ignore these errors or warnings and continue? You must be\n"
    "ABSOLUTELY sure that you know what you're doing (refer to GRAVOLT.DOC\n"
    "if you have any doubts of what to do). Press Y or N (N will exit): ";
// A fatal entry brings this instead of the question.
const std::string kExitNotice = "\nTolvane will now exit. Press any key...";


// The log is a DOS text file, so each newline is expected as "\r\n": "a\nb" becomes "a\r\nb". Tabs
// are kept as they are.
std::string dosLines(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// One disk 81h with partitions numbered 1 to 5, a log in a fresh directory,
// the screen captured and the keys scripted.
class Report : public ::testing::Test {
protected:
    void SetUp() override {
        disk.driveNumber = 0x81;
        // The partitions are numbered from 1, so partitions[2] reports as partition 3.
        for (std::uint16_t i = 0; i < 5; ++i) partitions[i].number = static_cast<std::uint16_t>(i + 1);
        diagnosticList.clear();
        redirectScreen([this](std::string_view bytes) { screen.append(bytes); });
        // What clearing and flushing draw is thrown away, so each test reads only what the report
        // itself shows.
        consoleClearScreen();
        consoleFlush();
        screen.clear();
        logFile = dosOpenTextFile(dir.file("kestravo.log").c_str(), TextFileMode::Create);
        ASSERT_NE(logFile, nullptr);
        // The discovery report leaves the log-only mode behind it.
        outputMode = LogOnly;
    }

    // Every global that SetUp or report() changed is put back, so no state reaches the next test.
    void TearDown() override {
        closeLog();
        useKeySource(nullptr, InputKind::Pipe);
        redirectScreen([](std::string_view) {});
        diagnosticList.clear();
        outputMode = ScreenOnly;
    }

    // Returns reportDiagnostics' stop flag, which is true when the program is to exit. The flush
    // makes sure the screen holds everything the report drew.
    bool report(const std::string& keyBytes) {
        keys = std::make_unique<ScriptedBytes>(keyBytes);
        useKeySource(keys.get(), InputKind::Pipe);
        const bool stop = reportDiagnostics();
        consoleFlush();
        return stop;
    }

    std::string shown() const { return plainText(screen); }
    std::string logged() {
        // Buffered lines must reach the file before it is read back.
        std::fflush(logFile);
        return readFile(dir.file("kestravo.log"));
    }

    TemporaryDirectory dir;
    Disk disk;
    Partition partitions[5];
    std::string screen;
    std::unique_ptr<ScriptedBytes> keys;
};

// raise adds one diagnostic. expected is its text with tabs and newlines, which is compared to the
// screen after tab expansion and to the log after dosLines.
struct FormatCase {
    const char* name;
    std::function<void(Disk&, Partition*)> raise;
    const char* expected;
};

// The cases cover each kind of subject: none, a disk, a disk and a sector, a partition, a
// partition and a sector, and a pair. Sector 0xFFFFFFFF prints as 4294967295.
const FormatCase kFormats[] = {
    {"Plain", [](Disk&, Partition*) { raiseDiagnostic(kRowNoDisks); }, "Fatal 1: No disks detected\n"},
    {"Disk", [](Disk& d, Partition*) { raiseDiagnostic(kRowSectorSize, &d); },
     "Error 2: Sector size other than 512 bytes\n\tOffending disk: 0x81\n"},
    {"DiskSector", [](Disk& d, Partition*) { raiseDiagnostic(kRowNoSignature, &d, 0xFFFFFFFFu); },
     "Error 6: System sector signature not found\n\tOffending disk: 0x81 at sector 4294967295\n"},
    {"Partition", [](Disk&, Partition* p) { raiseDiagnostic(kRowInvalidChs, &p[2]); },
     "Error 10: CHS values are invalid\n\tOffending partition: 3\n"},
    {"WarningPartition", [](Disk&, Partition* p) { raiseDiagnostic(kRowMirroringDisabled, &p[0]); },
     "Warning 9: FAT32 Mirroring disabled\n\tOffending partition: 1\n"},
    {"PartitionSector", [](Disk&, Partition* p) { raiseDiagnostic(kRowFatSignature, &p[4], 2048); },
     "Warning 6: FAT signature bad or missing\n\tOffending partition: 5 at sector 2048\n"},
    {"PartitionPair", [](Disk&, Partition* p) { raiseDiagnostic(kRowOverlap, &p[3], &p[1]); },
     "Error 7: Overlapping partitions found\n\tOffending partitions: 4 and 2\n"},
};

class ReportFormat : public Report, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(ReportFormat, SameTextOnScreenAndInLog) {
    GetParam().raise(disk, partitions);
    report("y");
    const std::string expected = GetParam().expected;
    // Only the start of the screen is compared, because the question follows the entry.
    EXPECT_EQ(shown().substr(0, expandTabs(expected).size()), expandTabs(expected));
    EXPECT_EQ(logged(), dosLines(expected));
    EXPECT_TRUE(diagnosticList.empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReportFormat, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// The partitions' numbers count the link between two extended boot records,
// which the partition list leaves out; the lines say how the list shows them.
TEST_F(Report, PartitionsAreNamedAsTheListShowsThemWhereItsNumbersDiffer) {
    ModelBuilder model;
    Partition& primary = model.primary(0, 0x06, 63, 20097);                        // 1, No. 1
    Partition& extended = model.primary(1, 0x05, 20160, 40320);                    // 2, No. 2
    Partition& first = model.logical(extended, 20160, 0x06, 20223, 10017);         // 3, No. 3
    Partition& link = model.link(30240, 10080);                                    // 4, not listed
    Partition& second = model.logical(link, 30240, 0x01, 30303, 10017);            // 5, No. 4
    // The link is left out of the list, so from record 5 on, the list number is one lower than the
    // record number.
    for (Partition* p : {&primary, &extended, &first, &second}) model.list(*p);
    raiseDiagnostic(kRowOverlap, &first, &second);
    raiseDiagnostic(kRowFatSignature, &second, 30304);
    raiseDiagnostic(kRowInvalidChs, &link);
    raiseDiagnostic(kRowInvalidChs, &primary);
    // The lines run opposite to the order in which the entries were raised.
    const std::string lines =
        "Error 10: CHS values are invalid\n\tOffending partition: 1\n"
        "Error 10: CHS values are invalid\n\tOffending partition: 4 (the link to the next logical partition)\n"
        "Warning 6: FAT signature bad or missing\n\tOffending partition: 5 (No. 4 in the partition list) at sector "
        "30304\n"
        "Error 7: Overlapping partitions found\n\tOffending partitions: 3 and 5 (5: No. 4 in the partition list)\n";
    report("y");
    EXPECT_EQ(logged(), dosLines(lines));

    // Once the disk is marked faulty, partition 5 is named as outside the list instead of by a
    // list number.
    model.disk().faulty = 1;
    raiseDiagnostic(kRowInvalidChs, &second);
    report("y");
    EXPECT_NE(logged().find("Offending partition: 5 (not in the partition list: its disk is not offered)\r\n"),
              std::string::npos)
        << logged();
}

TEST_F(Report, PrintsNewestFirstThenAsks) {
    raiseDiagnostic(kRowSectorRead, &disk, 0);
    raiseDiagnostic(kRowInvalidChs, &partitions[1]);
    raiseDiagnostic(kRowFatSignature, &partitions[1], 63);
    const std::string lines =
        "Warning 6: FAT signature bad or missing\n\tOffending partition: 2 at sector 63\n"
        "Error 10: CHS values are invalid\n\tOffending partition: 2\n"
        "Error 4: System sector read failed\n\tOffending disk: 0x81 at sector 0\n";
    EXPECT_FALSE(report("y"));
    // After the entries come the question, the echoed answer and two newlines.
    EXPECT_EQ(shown(), expandTabs(lines) + kQuestion + "y\n\n");
    // The question and the answer stay off the log.
    EXPECT_EQ(logged(), dosLines(lines));
    EXPECT_EQ(outputMode, ScreenOnly);
}

TEST_F(Report, EmptyListOnlyAsks) {
    // The question is asked even with no entries, and N stops the program.
    EXPECT_TRUE(report("N"));
    EXPECT_EQ(shown(), kQuestion + "N\n\n");
    EXPECT_EQ(logged(), "");
    EXPECT_EQ(outputMode, ScreenOnly);
}

struct AnswerCase {
    const char* name;
    std::string keys;
    bool stop;
    char echoed;
    // This is the key left unread after the answer, which shows that nothing past it was consumed.
    int nextKey;  // what is left of the input afterwards
};

const AnswerCase kAnswers[] = {
    {"LowerY", "yn", false, 'y', 'n'},
    {"UpperY", "Yn", false, 'Y', 'n'},
    {"LowerN", "ny", true, 'n', 'y'},
    {"UpperN", "Ny", true, 'N', 'y'},
    {"OtherKeysIgnored", "\x1b\r q1y.", false, 'y', '.'},
    // Shift-F6 and keypad "+" arrive as 0 and the codes of "Y" and "N".
    {"ExtendedKeysAreNoAnswer", std::string("\0Y\0N", 4) + "n.", true, 'n', '.'},
};

class ReportAnswer : public Report, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ReportAnswer, OnlyYesOrNoEndsTheQuestion) {
    raiseDiagnostic(kRowMediaDescriptor, &partitions[0]);
    EXPECT_EQ(report(GetParam().keys), GetParam().stop);
    const std::string text = shown();
    // The last three characters are the echoed key and two newlines.
    EXPECT_EQ(text.substr(text.size() - 3), std::string(1, GetParam().echoed) + "\n\n");
    EXPECT_EQ(text.find(kQuestion) + kQuestion.size(), text.size() - 3) << "nothing but the answer is echoed";
    EXPECT_EQ(keys->next(-1), GetParam().nextKey);
    EXPECT_EQ(outputMode, ScreenOnly);
}

INSTANTIATE_TEST_SUITE_P(Keys, ReportAnswer, ::testing::ValuesIn(kAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Report, FatalAnnouncesTheExitInsteadOfAsking) {
    raiseDiagnostic(kRowReadVerification, &disk);
    // The fatal entry is raised last, so it prints first.
    raiseDiagnostic(kRowNoDisks);
    const std::string lines = "Fatal 1: No disks detected\nError 1: Disk read verification failed\n"
                              "\tOffending disk: 0x81\n";
    // Any key will do, an extended one counting as one key.
    EXPECT_TRUE(report(std::string("\0K", 2) + "n"));
    EXPECT_EQ(shown(), expandTabs(lines) + kExitNotice + "\n\n");
    EXPECT_EQ(logged(), dosLines(lines));
    EXPECT_EQ(keys->next(-1), 'n');
    EXPECT_TRUE(diagnosticList.empty());
    EXPECT_EQ(outputMode, ScreenOnly);
}

TEST_F(Report, EventsNamingNoRowOrRecordDoNotBringItDown) {
    // The entry whose row is kDiagnosticRows prints nothing. The one with no partition record
    // prints as partition 0, and neither stops the report or keeps the list from emptying.
    diagnosticList.push_front({kDiagnosticRows, DiagDisk, &disk, nullptr, nullptr, 0});
    diagnosticList.push_front({kRowFatDamaged, DiagPartition, nullptr, nullptr, nullptr, 0});
    EXPECT_FALSE(report("y"));
    EXPECT_EQ(logged(), dosLines("Error 8: FAT partition damaged or not formated\n\tOffending partition: 0\n"));
    EXPECT_TRUE(diagnosticList.empty());
}

}  // namespace
