// The program as a new user meets it: the command line, the documents the
// screens name, the read-only run, the exit screen, the installed files.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "disk/diagnostics.h"
#include "support/program_run.h"

namespace {

namespace fs = std::filesystem;

// Result of runCommand. The status stays -1 when popen fails or the child does not exit normally.
// The output holds standard output only, so callers append 2>&1 when they want error text in it
// too.
struct ToolRunResult {
    int status = -1;
    std::string output;
};

// Reads the command's whole standard output in 4096-byte chunks until fread returns 0, then turns
// the pclose wait status into an exit code. A child ended by a signal gives -1, so an assertion on
// status 0 fails for signals as well as for nonzero exits.
ToolRunResult runCommand(const std::string& command) {
    ToolRunResult result;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
        const int status = ::pclose(pipe);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return result;
}

// Prepends --dir with the test's temporary directory, so each run keeps its log and installed
// documents inside that directory. The vector is taken by value, so the insertion leaves the
// caller's list unchanged. The last request field stays empty here; the graphics tests use it for
// TOLVANE_HEADLESS.
ProgramRun run(const TemporaryDirectory& dir, std::vector<std::string> arguments, std::string input = "") {
    arguments.insert(arguments.begin(), "--dir=" + dir.path());
    return runProgram({arguments, input, {}});
}

// A disk the program finds (its empty table is reported, Error 6).
std::string blankDisk(const TemporaryDirectory& dir) {
    const std::string path = dir.file("disk.img");
    // 1 << 20 zero bytes make a 1 MiB image.
    writeFile(path, std::string(1 << 20, '\0'));
    return path;
}

// The same disk is named in three spellings: a bare path, --disk followed by the path, and
// --disk=PATH. Each spelling must attach it as disk 0x80, and that is read back from the log.
TEST(FirstUse, EveryWayOfNamingADiskAttachesIt) {
    TemporaryDirectory dir;
    const std::string disk = blankDisk(dir);
    const struct {
        const char* name;
        std::vector<std::string> arguments;
    } cases[] = {
        {"bare", {disk, "/textmode"}},
        {"disk_then_path", {"--disk", disk, "/textmode"}},
        {"disk_equals", {"--disk=" + disk, "/textmode"}},
    };
    for (const auto& c : cases) {
        // The log is emptied before each case, so a "Disk ID: 0x80" found afterwards comes from
        // this case's run and not from an earlier case in the same directory.
        writeFile(dir.file("kestravo.log"), "");
        const ProgramRun result = run(dir, c.arguments, "x");
        EXPECT_EQ(result.exitStatus, 0) << c.name;
        EXPECT_EQ(result.output.find("Invalid argument"), std::string::npos) << c.name;
        EXPECT_EQ(result.output.find("No disks detected"), std::string::npos) << c.name;
        EXPECT_NE(readFile(dir.file("kestravo.log")).find("Disk ID: 0x80"), std::string::npos) << c.name;
        EXPECT_EQ(result.errors, "") << c.name;
    }
}

// The unknown option must give status 2 and a message on standard error. Standard output must stay
// empty and no log file may appear, which shows the refusal comes before any screen or log is
// started.
TEST(FirstUse, UnknownOptionIsRefusedBeforeAnythingStarts) {
    TemporaryDirectory dir;
    const ProgramRun result = run(dir, {blankDisk(dir), "--frobnicate"});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_NE(result.errors.find("unknown option '--frobnicate'"), std::string::npos) << result.errors;
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(fileExists(dir.file("kestravo.log")));
}

// A path that names no file is refused with status 2, whether it stands alone or beside a real
// disk, and the expected standard error text must match exactly. Switches written with / or -, in
// any letter case, are accepted.
TEST(FirstUse, AnArgumentThatNamesNothingIsRefusedAndTheSwitchesStillWork) {
    TemporaryDirectory dir;
    const std::string disk = blankDisk(dir);
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::string errors;
    } cases[] = {
        {"mistyped_image", {"nosuch.img"}, 2, "tolvane: nosuch.img: no such file\n"},
        {"mistyped_beside_a_disk", {disk, "nosuch.img", "/noboot"}, 2, "tolvane: nosuch.img: no such file\n"},
        {"slash_switches", {disk, "/noboot", "/textmode"}, 0, ""},
        {"dash_switches", {disk, "-noboot", "-TEXTMODE"}, 0, ""},
    };
    for (const auto& c : cases) {
        const ProgramRun result = run(dir, c.arguments, "x");
        EXPECT_EQ(result.exitStatus, c.status) << c.name;
        EXPECT_EQ(result.errors, c.errors) << c.name;
        EXPECT_EQ(result.output.find("Invalid argument"), std::string::npos) << c.name;
        // Only refused runs must leave standard output empty. Accepted runs draw screens, so their
        // output is only checked for the absence of "Invalid argument".
        if (c.status != 0) {
            EXPECT_EQ(result.output, "") << c.name;
        }
    }
}

TEST(FirstUse, HelpListsTheHostOptionsAndPointsToTheProgramSwitches) {
    TemporaryDirectory dir;
    const ProgramRun result = run(dir, {"--help"});
    EXPECT_EQ(result.exitStatus, 0);
    // Each phrase is searched separately, so the order of the lines in the help text is free.
    for (const char* text : {"--disk PATH", "--dir DIR", "--durable", "tolvane /?", "Exit status"}) {
        EXPECT_NE(result.output.find(text), std::string::npos) << text;
    }
    EXPECT_FALSE(fileExists(dir.file("kestravo.log")));
}

TEST(FirstUse, WithoutADiskOneLineSaysHowToAttachOne) {
    TemporaryDirectory dir;
    const ProgramRun bare = run(dir, {"/textmode"});
    // Exactly one newline on standard error means the whole complaint fits on one line.
    EXPECT_EQ(countOccurrences(bare.errors, "\n"), 1) << bare.errors;
    EXPECT_NE(bare.errors.find("no disk attached"), std::string::npos) << bare.errors;
    EXPECT_NE(bare.errors.find("--disk PATH"), std::string::npos) << bare.errors;
    // Asking for the program's help needs no disk.
    EXPECT_EQ(run(dir, {"/?"}).errors, "");
}

TEST(FirstUse, HelpIntoAFileOrPipeIsPlainText) {
    TemporaryDirectory dir;
    const ProgramRun result = run(dir, {"/?"});
    EXPECT_EQ(result.output.find('\x1b'), std::string::npos);
    EXPECT_EQ(result.output.find('\r'), std::string::npos);
    // rfind with start position 0 succeeds only at position 0, so this is a starts-with test: the
    // output must open with the heading, a blank line, then "/?".
    EXPECT_EQ(result.output.rfind("Tolvane accepts the following arguments:\n\n/?", 0), 0u) << result.output;
}

// Two runs use the same disk. With /readonly, the screen must carry the nothing-written line, and
// the log must say writes are disabled rather than ordered. Without /readonly, the line is absent
// and the log reports ordered writes.
TEST(FirstUse, ReadOnlyRunSaysThatNothingWasWritten) {
    TemporaryDirectory dir;
    const std::string disk = blankDisk(dir);
    const std::string readOnlyLine = "nothing was written to any disk";
    const ProgramRun readOnly = run(dir, {disk, "/textmode", "/readonly", "/newlog"});
    EXPECT_NE(plainText(readOnly.output).find(readOnlyLine), std::string::npos) << plainText(readOnly.output);
    const std::string log = readFile(dir.file("kestravo.log"));
    EXPECT_NE(log.find("Disk writes are disabled (/readonly)"), std::string::npos) << log;
    EXPECT_EQ(log.find("Disk writes are ordered"), std::string::npos) << log;

    const ProgramRun writing = run(dir, {disk, "/textmode", "/newlog"});
    EXPECT_EQ(plainText(writing.output).find(readOnlyLine), std::string::npos);
    EXPECT_NE(readFile(dir.file("kestravo.log")).find("Disk writes are ordered"), std::string::npos);
}

TEST(FirstUse, ExitScreenNamesTheManualAndTheProgramDirectory) {
    TemporaryDirectory dir;
    const ScreenImage screen = renderScreen(run(dir, {"/textmode"}).output);
    std::string notice;
    // Rows 0 to 8 of the rendered exit screen are joined, with newlines, into the notice that is
    // searched.
    for (int row = 0; row < 9; ++row) notice += screen.row(row) + "\n";
    EXPECT_NE(notice.find("KESTRAVO.DOC"), std::string::npos) << notice;
    EXPECT_EQ(notice.find("example"), std::string::npos) << notice;
    // The directory, or its end when it is longer than the field.
    const std::string tail = dir.path().substr(dir.path().size() > 27 ? dir.path().size() - 27 : 0);
    EXPECT_NE(screen.row(6).find(tail), std::string::npos) << screen.row(6);
    EXPECT_TRUE(screen.bright[6][43]);
}

// Every document a screen or message of the program names: an upper-case
// name followed by .1ST, .LST or .DOC.
std::set<std::string> documentNamesIn(const std::string& text) {
    // Finds every occurrence of each extension, resuming the search at at + 1. From each
    // occurrence it steps backwards over upper-case letters and digits, and keeps the name only if
    // at least one such character comes before the extension. So "see KESTRAVO.DOC." yields
    // "KESTRAVO.DOC", while "readme.DOC" yields nothing, because the lower-case 'e' stops the
    // scan. Duplicates collapse in the set.
    std::set<std::string> names;
    const auto isNameChar = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    for (const std::string extension : {".1ST", ".LST", ".DOC"}) {
        for (std::size_t at = text.find(extension); at != std::string::npos; at = text.find(extension, at + 1)) {
            std::size_t begin = at;
            while (begin > 0 && isNameChar(text[begin - 1])) --begin;
            if (begin < at) names.insert(text.substr(begin, at - begin + extension.size()));
        }
    }
    return names;
}

// Reads every entry directly inside the source tree's src/shell directory, so the expected
// documents follow what the screens' sources name; merge drops names already found.
std::set<std::string> documentsTheScreensName() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(TOLVANE_SOURCE_DIR) / "src" / "shell")) {
        names.merge(documentNamesIn(readFile(entry.path().string())));
    }
    return names;
}

// A single run installs the documents. Each named document must exist in the directory, match its
// copy under docs byte for byte, be over 1000 bytes long, and end every line with CR LF: the count
// of "\n" must equal the count of "\r\n".
TEST(FirstUse, EveryDocumentTheScreensNameIsInTheProgramDirectory) {
    TemporaryDirectory dir;
    run(dir, {"/textmode"});
    const std::set<std::string> names = documentsTheScreensName();
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        ASSERT_TRUE(fileExists(dir.file(name))) << name;
        const std::string text = readFile(dir.file(name));
        EXPECT_EQ(text, readFile(std::string(TOLVANE_SOURCE_DIR) + "/docs/" + name)) << name;
        EXPECT_GT(text.size(), 1000u) << name;
        EXPECT_EQ(countOccurrences(text, "\n"), countOccurrences(text, "\r\n")) << name << " has Unix line ends";
    }
}

// A document the user already has is left untouched, while a missing one is still installed beside
// it.
TEST(FirstUse, ADocumentAlreadyThereIsKept) {
    TemporaryDirectory dir;
    writeFile(dir.file("GRAVOLT.DOC"), "my notes\r\n");
    run(dir, {"/textmode"});
    EXPECT_EQ(readFile(dir.file("GRAVOLT.DOC")), "my notes\r\n");
    EXPECT_TRUE(fileExists(dir.file("KESTRAVO.DOC")));
}

TEST(FirstUse, DiagnosticsDocumentExplainsEveryDiagnostic) {
    const std::string text = readFile(std::string(TOLVANE_SOURCE_DIR) + "/docs/GRAVOLT.DOC");
    for (const Diagnostic& row : diagnosticTable) {
        // Any severity that is neither fatal nor error is labelled Warning.
        const char* label = row.severity == SeverityFatal ? "Fatal" : row.severity == SeverityError ? "Error" : "Warning";
        // The heading has the form "<label> <number>: <message>", for example "Error 6: " followed
        // by that row's message. It must appear verbatim in GRAVOLT.DOC.
        const std::string heading = std::string(label) + " " + std::to_string(row.number) + ": " + row.message;
        EXPECT_NE(text.find(heading), std::string::npos) << heading;
    }
}

TEST(FirstUse, InstallPutsTheProgramTheManualPageAndTheDocumentsInPlace) {
    TemporaryDirectory prefix;
    // Installs the build tree into a fresh prefix with errors merged into the output, so a failed
    // install shows why.
    const ToolRunResult install = runCommand("cmake --install " + std::string(TOLVANE_BUILD_DIR) +
                                             " --prefix " + prefix.path() + " 2>&1");
    ASSERT_EQ(install.status, 0) << install.output;
    EXPECT_TRUE(fileExists(prefix.file("bin/tolvane")));
    for (const char* document : {"ZONDRA.1ST", "MERIWOLD.LST", "GRAVOLT.DOC", "KESTRAVO.DOC"}) {
        EXPECT_TRUE(fileExists(prefix.file(std::string("share/doc/tolvane/") + document))) << document;
    }
    EXPECT_TRUE(fileExists(prefix.file("share/doc/tolvane/docs/screenshot-editor.png"))) << "the README's picture";
    EXPECT_EQ(readFile(prefix.file("share/bash-completion/completions/tolvane")),
              readFile(std::string(TOLVANE_SOURCE_DIR) + "/data/bash-completion/tolvane"));
    // The man page checks are skipped where man is missing. The install checks above have already
    // counted by then.
    if (runCommand("command -v man >/dev/null 2>&1").status != 0) GTEST_SKIP() << "man is not installed";
    const ToolRunResult page =
        runCommand("LC_ALL=C MANPATH=" + prefix.path() + "/share/man MANWIDTH=80 man tolvane 2>&1");
    EXPECT_EQ(page.status, 0) << page.output;
    EXPECT_NE(page.output.find("--disk PATH"), std::string::npos) << page.output;
    EXPECT_NE(page.output.find("KESTRAVO.DOC"), std::string::npos) << page.output;
    EXPECT_NE(page.output.find("--screenshots DIR"), std::string::npos) << page.output;
    EXPECT_NE(page.output.find("tolvane resize DISK PART SIZE [--start POS]"), std::string::npos) << page.output;
    EXPECT_NE(page.output.find("\"clustersToLastInUse\""), std::string::npos) << page.output;
}

}  // namespace
