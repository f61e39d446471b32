// The program as a whole, started the way a user starts it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "support/fixture_image.h"
#include "support/program_run.h"

namespace {

const char* const kHelp =
    "Tolvane accepts the following arguments:\n\n"
    "/?\t\tDisplays this help screen\n"
    "/drive:#\tWorks only with the specified HDD (0=C:,1=D:, etc.)\n"
    "\t\tOnly one drive can be specified with this switch\n"
    "/ignsectsize\tIgnores the \"Sector size other than 512 bytes\"\n"
    "\t\terror (Error 2) (DANGEROUS)\n"
    "/killrescue\tIgnores and deletes the rescue file (DANGEROUS)\n"
    "/newlog\t\tCreates a new log file (overwrites the existing)\n"
    "/noboot\t\tPrevents rebooting when changes are made (DANGEROUS)\n"
    "/readonly\tPrevents writing to disk for testing purposes\n"
    "/textmode\tDoes not utilize graphics mode (not recommended)\n"
    "\nPlease refer to KESTRAVO.DOC for details, especially for switches\n"
    "explicitly marked as DANGEROUS\n"
    "\n";


// Takes the arguments by value, so putting "--dir=" in front of them leaves the caller's list
// unchanged and keeps each run's log and state inside the test's own temporary directory.
ProgramRun run(const TemporaryDirectory& dir, std::vector<std::string> arguments, std::string input = "") {
    arguments.insert(arguments.begin(), "--dir=" + dir.path());
    return runProgram({arguments, input, {}});
}

// Puts a carriage return before every line feed, so "a\nb" becomes "a\r\nb"; text that already
// holds "\r\n" would come out as "\r\r\n".
std::string dosLines(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Builds the exact text one run adds to the log: the graphics line only when graphicsMissing is
// set, and the restart or closing line chosen by restart, then the whole text converted to DOS
// line ends.
std::string expectedRunLog(bool graphicsMissing, bool restart) {
    std::string log("Tolvane ");
    log.append(TOLVANE_VERSION).append(" - FAT partition mover and resizer\n\n");
    log += "Starting KESTRAVO...\n\n";
    log += "Disk writes are ordered\n\n";
    if (graphicsMissing) log += "Cannot initialize graphics...\n\n";
    log += restart ? "\nRebooting...\n" : "\nClosing KESTRAVO...\n";
    log += "\n*******************************\n\n";
    return dosLines(log);
}

// With "/?" the help text is printed, tabs expanded, and the run leaves no log behind.
TEST(Startup, HelpIsPrintedExactlyAndNoLogIsMade) {
    TemporaryDirectory dir;
    const ProgramRun result = run(dir, {"/?"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(plainText(result.output), expandTabs(kHelp));
    EXPECT_FALSE(fileExists(dir.file("kestravo.log")));
}

// "noboot" has no slash, so it is taken as a file name. The missing file ends the run with status
// 2 and no output, before "/help" is acted on, and the piped keys go unread.
TEST(Startup, AnArgumentThatIsNeitherDiskNorSwitchStopsTheRunBeforeTheHelp) {
    TemporaryDirectory dir;
    const ProgramRun result = run(dir, {"/help", "noboot"}, "ab");
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.errors, "tolvane: noboot: no such file\n");
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(fileExists(dir.file("kestravo.log")));
}

// Without "/textmode" the run reports the missing graphics, so the log includes that line.
TEST(Startup, PlainRunWritesTheLogWithDosLineEnds) {
    TemporaryDirectory dir;
    const ProgramRun result = run(dir, {"/noboot"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(readFile(dir.file("kestravo.log")), expectedRunLog(true, false));
}

TEST(Startup, TextModeDoesNotReportMissingGraphics) {
    TemporaryDirectory dir;
    const ProgramRun result = run(dir, {"/textmode"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(readFile(dir.file("kestravo.log")), expectedRunLog(false, false));
}

// Two runs add two entries to the same log, text mode first and then the default. "/NEWLOG" is
// given in upper case to show that switches ignore case, and it replaces the whole log with one
// entry.
TEST(Startup, LogIsAppendedUnlessNewLogIsGiven) {
    TemporaryDirectory dir;
    run(dir, {"/textmode"});
    run(dir, {});
    EXPECT_EQ(readFile(dir.file("kestravo.log")), expectedRunLog(false, false) + expectedRunLog(true, false));
    run(dir, {"/NEWLOG", "/textmode"});
    EXPECT_EQ(readFile(dir.file("kestravo.log")), expectedRunLog(false, false));
}

TEST(Startup, UnwritableLogAbortsBeforeAnythingElse) {
    TemporaryDirectory dir;
    // The lock and the clock's memory are there from a run before; the
    // immutable directory takes no new log (root writes whatever the mode).
    run(dir, {"/textmode"});
    // The first run left the lock and the clock's memory behind; removing only the log forces the
    // next run to create it again.
    std::filesystem::remove(dir.file("kestravo.log"));
    // The test is skipped where the directory cannot be made immutable, for example without the
    // needed privilege.
    if (runTool({"chattr", "+i", dir.path()}).exitStatus != 0) GTEST_SKIP() << "chattr +i does not work here";
    const ProgramRun result = run(dir, {});
    // The flag is cleared before the checks, so the temporary directory can still be removed when
    // the test ends.
    runTool({"chattr", "-i", dir.path()});
    // The abort still ends with status 0; only the message shows that the run failed.
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(plainText(result.output),
              "Could not create log file. Disk may be write protected. Aborting...\n\n");
}

TEST(Startup, ExitNoticeFillsNineFramedRowsAndRestoresTheCursor) {
    TemporaryDirectory dir;
    const ProgramRun result = run(dir, {"/textmode"});
    const ScreenImage screen = renderScreen(result.output);
    EXPECT_TRUE(screen.cursorVisible);
    EXPECT_EQ(screen.cells[0][0], "╒");
    EXPECT_EQ(screen.cells[0][6], "╡");
    EXPECT_EQ(screen.cells[0][28], "╞");
    EXPECT_EQ(screen.cells[0][79], "╕");
    EXPECT_TRUE(screen.bright[0][7]);
    EXPECT_FALSE(screen.bright[0][6]);
    // Each of the seven box-drawing characters takes three bytes in UTF-8, and "Tolvane" takes
    // seven, so 7 * 3 + 7 = 28 bytes cover the corner, the five bars, the bracket and the title.
    EXPECT_EQ(screen.row(0).substr(0, 7 * 3 + 7), "╒═════╡Tolvane");
    for (int row = 1; row <= 7; ++row) {
        EXPECT_EQ(screen.cells[row][0], "│") << row;
        EXPECT_EQ(screen.cells[row][79], "│") << row;
    }
    EXPECT_TRUE(screen.bright[6][43]);
    EXPECT_FALSE(screen.bright[6][42]);
    EXPECT_EQ(screen.cells[8][0], "╘");
    EXPECT_EQ(screen.cells[8][53], "╡");
    EXPECT_EQ(screen.cells[8][74], "╞");
    EXPECT_EQ(screen.cells[8][79], "╛");
    // The frame takes exactly rows 0 to 8, and nothing is drawn below it.
    EXPECT_EQ(screen.row(9), "");
}

TEST(Startup, CursorIsHiddenDuringTheRun) {
    TemporaryDirectory dir;
    const ProgramRun result = run(dir, {"/textmode"});
    // The first hide must come before the last show, so the cursor ends up visible even if it was
    // toggled in between.
    const auto hidden = result.output.find("\x1b[?25l");
    const auto shown = result.output.rfind("\x1b[?25h");
    ASSERT_NE(hidden, std::string::npos);
    ASSERT_NE(shown, std::string::npos);
    EXPECT_LT(hidden, shown);
}

// name labels a failing case, and message only has to appear somewhere in standard error.
struct BadHostCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;
};

TEST(Startup, BadDiskArgumentsAreRefusedBeforeStart) {
    TemporaryDirectory dir;
    // 100 bytes is less than one 512-byte sector, and 1024 bytes is exactly two sectors.
    writeFile(dir.file("tiny.img"), std::string(100, '\0'));
    writeFile(dir.file("disk.img"), std::string(1024, '\0'));
    // "twice" names the same file by two different spellings, so the duplicate must be found by
    // the file itself, not by the text. "chs=0/16/63" gives zero cylinders.
    const BadHostCase cases[] = {
        {"missing", {"--disk=" + dir.file("none.img")}, "No such file"},
        {"directory", {"--disk=" + dir.path()}, "is a directory"},
        {"smaller_than_a_sector", {"--disk=" + dir.file("tiny.img")}, "less than one 512-byte sector"},
        {"twice", {"--disk=" + dir.file("disk.img"), "--disk=" + dir.path() + "/./disk.img"}, "given twice"},
        {"bad_geometry", {"--disk=" + dir.file("disk.img") + ",chs=0/16/63"}, "bad geometry"},
        {"unknown_option", {"--disk=" + dir.file("disk.img") + ",fast"}, "unknown disk option"},
    };
    for (const BadHostCase& c : cases) {
        const ProgramRun result = run(dir, c.arguments);
        EXPECT_EQ(result.exitStatus, 2) << c.name;
        EXPECT_NE(result.errors.find(c.message), std::string::npos) << c.name << ": " << result.errors;
        EXPECT_FALSE(fileExists(dir.file("kestravo.log"))) << c.name;
    }
}

TEST(Startup, HostHelpAndVersion) {
    TemporaryDirectory dir;
    const ProgramRun help = run(dir, {"--host-help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_NE(help.output.find("--disk PATH"), std::string::npos);
    const ProgramRun version = run(dir, {"--version"});
    EXPECT_EQ(version.output, std::string("Tolvane ") + TOLVANE_VERSION + "\n");
}

TEST(Startup, ProgramDirectoryIsCreatedWhenMissing) {
    TemporaryDirectory dir;
    const std::string nested = dir.file("a/b");
    // runProgram is called directly, because run would pass the existing directory; here the
    // directory "a/b" does not exist yet.
    const ProgramRun result = runProgram({{"--dir=" + nested, "/textmode"}, "", {}});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_TRUE(fileExists(nested + "/kestravo.log"));
}

TEST(Startup, DirectoryComesFromTheEnvironmentWithoutDir) {
    TemporaryDirectory dir;
    // With no "--dir" argument, the directory is read from TOLVANE_DIR.
    const ProgramRun result = runProgram({{"/textmode"}, "", {{"TOLVANE_DIR", dir.path()}}});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_TRUE(fileExists(dir.file("kestravo.log")));
}

}  // namespace
