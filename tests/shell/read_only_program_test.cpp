// The whole program, read-only, on disks made by the standard tools: the
// start-up screens, the discovery report, the partition list and the
// information pages, driven by piped keys as a user would press them.
#include <gtest/gtest.h>

#include <string>

#include "support/fixture_image.h"
#include "support/program_run.h"

namespace {

// A single space, sent wherever a prompt only waits for any key.
const char kAnyKey[] = " ";

// Runs mtools' minfo on the partition that begins at `start` and returns the 8 characters after
// "serial number: " (15 characters long). It returns an empty string when minfo prints no serial.
std::string minfoSerial(const std::string& image, std::uint32_t start) {
    const ToolRun info = runTool({"minfo", "-i", mtoolsDrive(image, start), "::"});
    const auto at = info.output.find("serial number: ");
    return at == std::string::npos ? "" : info.output.substr(at + 15, 8);
}

class ReadOnlyProgram : public FixtureImageTest {
protected:
    // Each run uses the fixture's directory and the built image in text mode, and pipes `keys` as
    // the whole of the user's input.
    ProgramRun run(const FixtureImage& image, const std::string& keys,
                   std::map<std::string, std::string> environment = {}) {
        return runProgram({{"--dir=" + directory.path(), "--disk=" + image.path, "/textmode"}, keys, environment});
    }
    // The log the program writes into the fixture directory, read after the run has ended.
    std::string log() { return readFile(directory.file("kestravo.log")); }
};

TEST_F(ReadOnlyProgram, ClassicDiskFromWarningToExit) {
    const FixtureImage image = build(fixtureLayout("classic"));
    // The image's bytes before the run, compared in full at the end to prove nothing was written.
    const std::string before = readFile(image.path);
    // Warning, menu 3, partition 1, its three pages and "Ready", menu 4.
    const ProgramRun result = run(image, std::string(kAnyKey) + "3" + "1\r" + "   " + "4");
    // Stops here on a non-zero exit, printing the program's error output, since every later check
    // reads its screen.
    ASSERT_EQ(result.exitStatus, 0) << result.errors;
    const std::string screen = plainText(result.output);

    EXPECT_NE(screen.find("This program MUST NOT be run from a partition"), std::string::npos);
    EXPECT_NE(screen.find("\nPlease wait... Checking:\n-Available physical IDE drives...done.\n"
                          "-Partition structure...done.\n-FAT partition information...done.\n"),
              std::string::npos) << screen;
    // A clean disk from the standard tools must not reach the prompt for ignoring errors.
    EXPECT_EQ(screen.find("Do you want to ignore these errors"), std::string::npos) << screen;
    EXPECT_NE(screen.find("1. Resize/Move a partition\n"), std::string::npos);

    // The list: the partitions in table order, the extended one with its
    // logical partitions, each FAT one with the serial the tools read.
    const FixturePartition& boot = image.partition("boot");
    const FixturePartition& big = image.partition("big");
    const std::string bootSerial = minfoSerial(image.path, boot.start);
    const std::string bigSerial = minfoSerial(image.path, big.start);
    // Fails at once on an empty serial, before it is spliced into the expected list lines.
    ASSERT_EQ(bootSerial.size(), 8u);
    // The letters DOS assigns them, primaries first, as the information
    // pages give them.
    EXPECT_NE(screen.find(" 1  P *#   0   DOS FAT16                        C:   " + bootSerial + "      8MB"),
              std::string::npos) << screen;
    // The extended entry has no drive letter or serial, so both columns show dashes.
    EXPECT_NE(screen.find(" 2  E *    0   Extended Partition               -        -         6MB"),
              std::string::npos) << screen;
    EXPECT_NE(screen.find(" 3  L *#   0   DOS FAT12                        E:"), std::string::npos) << screen;
    EXPECT_NE(screen.find(" 4  L *#   0   BigDOS FAT16                     F:"), std::string::npos) << screen;
    // The second primary gets D:, after C: but before the logical E: and F:.
    EXPECT_NE(screen.find(" 5  P *#   0   Windows FAT32                    D:   " + bigSerial + "     34MB"),
              std::string::npos) << screen;

    // The information pages of partition 1.
    EXPECT_NE(screen.find("Partition Info (partition #1):"), std::string::npos);
    // An exact count, so a missing or repeated page also fails.
    EXPECT_EQ(countOccurrences(screen, "FAT16 Partition Boot Sector Info:"), 2);
    EXPECT_NE(screen.find("   Relative starting sector: " + std::to_string(boot.start) + "\n"), std::string::npos);
    EXPECT_NE(screen.find("   Number of sectors: " + std::to_string(boot.sectors) + "\n"), std::string::npos);
    EXPECT_NE(screen.find("   DOS Assigned drive letter: C\n"), std::string::npos);
    EXPECT_NE(screen.find("\n\nReady. Press any key to continue..."), std::string::npos);
    // This run changed nothing, so it must end without the reboot prompt.
    EXPECT_EQ(screen.find("Press any key to reboot"), std::string::npos);

    EXPECT_EQ(readFile(image.path), before) << "a read-only run changed the disk";
}

TEST_F(ReadOnlyProgram, DiscoveryReportGoesToTheLog) {
    const FixtureImage image = build(fixtureLayout("classic"));
    // Past the warning, then menu 4 exits, so the log holds only the start-up report and the
    // closing.
    const ProgramRun result = run(image, std::string(kAnyKey) + "4");
    ASSERT_EQ(result.exitStatus, 0) << result.errors;
    std::string text = log();
    std::string plain;
    // Drops the CRs so the searches below can use "\n". The raw text is kept for the line-ending
    // check at the end.
    for (char c : text) {
        if (c != '\r') plain += c;
    }
    EXPECT_NE(plain.find("Found the following physical drives:\n-------------------------------\n\n"
                         "Disk ID: 0x80\n"),
              std::string::npos) << plain;
    EXPECT_NE(plain.find("\tDisk supports Int13h extensions\n"), std::string::npos);
    EXPECT_NE(plain.find("Found the following partitions:\n"), std::string::npos);
    // Every listed partition has its pages, without pauses; logical ones
    // with their container's entry.
    for (int number : {1, 2, 3}) {
        // Partitions 1 to 3 come before the link entry, so their list numbers equal their entry
        // numbers and no second number is shown.
        EXPECT_NE(plain.find("Partition Info (partition #" + std::to_string(number) + "):"), std::string::npos)
            << number;
    }
    // After the link entry (#4) the list's numbers are one lower.
    EXPECT_NE(plain.find("Partition Info (partition #5, No. 4 in the partition list):"), std::string::npos);
    EXPECT_NE(plain.find("Partition Info (partition #6, No. 5 in the partition list):"), std::string::npos);
    // Each extended entry's page appears exactly once, with no duplicate from the logical
    // partitions it holds.
    EXPECT_EQ(countOccurrences(plain, "Extended Partition Info (partition #2):"), 1);
    EXPECT_EQ(countOccurrences(plain, "Extended Partition Info (partition #4):"), 1);
    // The log gets the pages without the screen's pauses.
    EXPECT_EQ(countOccurrences(plain, "Press any key"), 0);
    // The classic layout has exactly one FAT32 partition, the second primary.
    EXPECT_EQ(countOccurrences(plain, "\nFAT32 Partition Boot Sector Info:\n"), 1);
    EXPECT_NE(plain.find("\nClosing KESTRAVO...\n"), std::string::npos);
    // Any "\n\n" in the raw log would mean a line ended in a bare LF.
    EXPECT_EQ(text.find("\n\n"), std::string::npos) << "log lines end in CR LF";
}

TEST_F(ReadOnlyProgram, FailedClockIsAnnouncedAndNoEndsTheRun) {
    const FixtureImage image = build(fixtureLayout("classic"));
    // The TOLVANE_FAULTS setting makes the clock check fail. The 'x' is not a valid answer, and
    // 'n' then declines to go on.
    const ProgramRun result = run(image, std::string(kAnyKey) + "xn", {{"TOLVANE_FAULTS", "cmos"}});
    ASSERT_EQ(result.exitStatus, 0) << result.errors;
    const std::string screen = plainText(result.output);
    EXPECT_NE(screen.find("CMOS memory is not operating properly."), std::string::npos) << screen;
    // Exactly one re-prompt, drawn by the 'x'. The 'n' is accepted the first time.
    EXPECT_EQ(countOccurrences(screen, "Please enter 'y' or 'n':"), 1);
    EXPECT_EQ(screen.find("1. Resize/Move a partition"), std::string::npos);
    EXPECT_NE(log().find("\r\nCMOS operation failed\r\n"), std::string::npos);
}

TEST_F(ReadOnlyProgram, DiagnosticsAreReportedAndTheUserMayGoOn) {
    // A media descriptor other than F8h is a warning about partition 1.
    const FixtureImage image = build("disk geometry=16/63 table=chs\nprimary p 06 4M fat=16 cluster=1 media=F0\n");
    // The 'q' is not Y or N, and the expected text has 'y' straight after the prompt, so the 'q'
    // must leave no trace there.
    const ProgramRun result = run(image, std::string(kAnyKey) + "qy4");
    ASSERT_EQ(result.exitStatus, 0) << result.errors;
    const std::string screen = plainText(result.output);
    EXPECT_NE(screen.find("Warning 7: Bad media descriptor\n        Offending partition: 1\n"), std::string::npos)
        << screen;
    EXPECT_NE(screen.find("Press Y or N (N will exit): y"), std::string::npos);
    EXPECT_NE(screen.find("1. Resize/Move a partition"), std::string::npos);
}

// Wherever the keys run out, the run ends through its normal exit with the
// log closed: no prompt spins or waits for ever on an ended input.
TEST_F(ReadOnlyProgram, InputEndingAtAnyPromptEndsTheRunCleanly) {
    const FixtureImage image = build(fixtureLayout("classic"));
    // Each script stops one key further along the menu-3 path or the menu-2 path. The input
    // therefore ends at the warning, at the menu, at the partition number, at Enter, within the
    // pages and after a confirmation.
    const std::string scripts[] = {"", " ", " 3", " 31", " 31\r", " 31\r ", " 31\r   ", " 2", " 2y"};
    for (const std::string& keys : scripts) {
        // Removes the previous script's log, so its closing banner cannot pass this script's
        // check.
        std::remove(directory.file("kestravo.log").c_str());
        const ProgramRun result = run(image, keys);
        EXPECT_EQ(result.exitStatus, 0) << "keys '" << keys << "'";
        const std::string text = log();
        // The banner the log ends with when the program closes it through its normal exit.
        const std::string end = "\r\n*******************************\r\n\r\n";
        // The size test guards the compare, which would throw on a start position past the end of
        // a shorter log.
        EXPECT_TRUE(text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0)
            << "keys '" << keys << "': " << text;
    }
}

TEST_F(ReadOnlyProgram, NoDiskIsFatal) {
    // No --disk is given, so drive detection finds nothing. The two spaces answer the warning and
    // the fatal message.
    const ProgramRun result = runProgram({{"--dir=" + directory.path(), "/textmode"}, std::string(kAnyKey) + " ", {}});
    // Even a fatal start-up error ends with exit status 0.
    ASSERT_EQ(result.exitStatus, 0);
    const std::string screen = plainText(result.output);
    EXPECT_NE(screen.find("-Available physical IDE drives...Error.\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Fatal 1: No disks detected\n"), std::string::npos);
    EXPECT_NE(screen.find("Tolvane will now exit. Press any key..."), std::string::npos);
    EXPECT_NE(log().find("Physical drives identification failed\r\n"), std::string::npos);
}

}  // namespace
