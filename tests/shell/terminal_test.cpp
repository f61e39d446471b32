// The program in a real terminal (tmux): key-at-a-time input without echo,
// Ctrl-C as a key, the cursor hidden during the run, and the terminal given
// back as it was found.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/fixture_image.h"
#include "support/program_run.h"

namespace {

// Reads the command's output until end of file. It returns an empty string if popen fails, and the
// exit status from pclose is ignored.
std::string capture(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

// Drives one detached tmux session through the tmux command line. Each method runs a separate tmux
// command against this session's own socket.
class TmuxSession {
    // Each session gets a server of its own: a server still shutting down
    // must not take the next session with it.
    static inline int sessions = 0;

public:
    // The socket name combines the process id and a counter, so tests running in parallel and
    // sessions started one after another never share a server.
    explicit TmuxSession(const std::string& command, int columns = 80, int rows = 25)
        : socket_("tolvane-test-" + std::to_string(::getpid()) + "-" + std::to_string(++sessions)) {
        // The command is wrapped in single quotes, so a command that contains a single quote would
        // break the shell line.
        std::system((tmux() + " new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
                     " -s main '" + command + "'")
                        .c_str());
    }
    void resize(int columns, int rows) const {
        std::system((tmux() + " resize-window -t main -x " + std::to_string(columns) + " -y " +
                     std::to_string(rows))
                        .c_str());
    }
    // Killing the server also ends the "sleep 60" that keeps the pane open after the program
    // exits.
    ~TmuxSession() { std::system((tmux() + " kill-server 2>/dev/null").c_str()); }

    std::string screen() const { return capture(tmux() + " capture-pane -p -t main"); }
    // tmux reports "1" while the cursor is visible and "0" while it is hidden, followed by a
    // newline.
    std::string cursorFlag() const { return capture(tmux() + " display -p -t main '#{cursor_flag}'"); }
    // The key string is passed to the shell unquoted, so "5 BSpace 1 Enter" arrives as four
    // separate tmux key names.
    void keys(const std::string& keys) const { std::system((tmux() + " send-keys -t main " + keys).c_str()); }

    // Waits up to ten seconds for the text to show.
    bool waitFor(const std::string& text) const {
        // 100 checks, 100 ms apart, make the ten seconds.
        for (int i = 0; i < 100; ++i) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

private:
    // "-L" selects a server by socket name, so every command reaches only this session's server.
    std::string tmux() const { return "tmux -L " + socket_; }
    std::string socket_;
};

// Waits for content as well as existence, because a shell redirect creates the file before echo
// writes to it.
bool waitForFile(const std::string& path) {
    for (int i = 0; i < 100; ++i) {
        if (fileExists(path) && !readFile(path).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Runs the program in tmux; afterwards the shell records how it ended and
// the terminal settings it left.
std::string programThenReport(const TemporaryDirectory& dir) {
    // "stty sane" starts the program from known terminal settings. The status and the "stty -a"
    // output are written after the program exits, and "sleep 60" keeps the pane open so its screen
    // can still be captured.
    return "stty sane; " + std::string(TOLVANE_BINARY) + " --dir=" + dir.path() + " /textmode; echo $? > " +
           dir.file("status") + "; stty -a > " + dir.file("stty") + "; sleep 60";
}

class Terminal : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    }
};

TEST_F(Terminal, EscapeAloneLeavesAndTheTerminalIsRestored) {
    TemporaryDirectory dir;
    TmuxSession session(programThenReport(dir));
    ASSERT_TRUE(session.waitFor("WARNING!")) << session.screen();
    // While the program runs, the cursor is hidden.
    EXPECT_EQ(session.cursorFlag(), "0\n");
    session.keys("Escape");
    ASSERT_TRUE(waitForFile(dir.file("stty"))) << session.screen();
    EXPECT_NE(session.screen().find("╒═════╡"), std::string::npos) << session.screen();
    EXPECT_EQ(readFile(dir.file("status")), "0\n");
    const std::string settings = readFile(dir.file("stty"));
    // "stty -a" prints a cleared flag with a leading minus. "-echo " keeps its trailing space so
    // that it does not match flags such as "-echoe".
    for (const char* cleared : {"-icanon", "-echo ", "-isig", "-icrnl", "-ixon"}) {
        EXPECT_EQ(settings.find(cleared), std::string::npos) << cleared << " left behind: " << settings;
    }
    EXPECT_EQ(session.cursorFlag(), "1\n");
}

TEST_F(Terminal, ControlCIsAKeyNotAnEnd) {
    TemporaryDirectory dir;
    TmuxSession session(programThenReport(dir));
    ASSERT_TRUE(session.waitFor("WARNING!")) << session.screen();
    // This first Ctrl-C only dismisses the warning screen.
    session.keys("C-c");
    // Without a disk the run ends at "No disks detected", after one more key.
    ASSERT_TRUE(session.waitFor("Press any key...")) << session.screen();
    session.keys("C-c");
    ASSERT_TRUE(waitForFile(dir.file("status")));
    // Interrupted by a signal the shell would record 130; the key went on
    // to the normal end instead.
    EXPECT_EQ(readFile(dir.file("status")), "0\n");
    EXPECT_NE(readFile(dir.file("kestravo.log")).find("Closing KESTRAVO..."), std::string::npos);
}

TEST_F(Terminal, KeysNeedNoEnter) {
    TemporaryDirectory dir;
    TmuxSession session(programThenReport(dir));
    ASSERT_TRUE(session.waitFor("WARNING!")) << session.screen();
    // "x" is sent with no Enter after it.
    session.keys("x");
    ASSERT_TRUE(session.waitFor("Press any key...")) << session.screen();
    session.keys("x");
    EXPECT_TRUE(waitForFile(dir.file("status"))) << session.screen();
    // The key was taken by the program, not echoed by the terminal.
    EXPECT_EQ(session.screen().find("x\n"), std::string::npos);
}

TEST_F(Terminal, TooSmallATerminalIsNamedAndTheRunWaitsForItToGrow) {
    TemporaryDirectory dir;
    // 70x20 is smaller than 80x25 in both width and height.
    TmuxSession session(programThenReport(dir), 70, 20);
    ASSERT_TRUE(session.waitFor("need a terminal of 80x25, this one is 70x20")) << session.screen();
    EXPECT_EQ(session.screen().find("WARNING!"), std::string::npos);
    // Growing the window to 80x25 lets the run go on without any key.
    session.resize(80, 25);
    EXPECT_TRUE(session.waitFor("WARNING!")) << session.screen();
}

TEST_F(Terminal, EnterGoesOnInATooSmallTerminal) {
    TemporaryDirectory dir;
    // Only the row count is short here, and Enter makes the run go on anyway.
    TmuxSession session(programThenReport(dir), 80, 20);
    ASSERT_TRUE(session.waitFor("this one is 80x20")) << session.screen();
    session.keys("Enter");
    EXPECT_TRUE(session.waitFor("WARNING!")) << session.screen();
}

TEST_F(Terminal, MenuWalkOnADisk) {
    // Tests that build an image are skipped when the tools that make fixture images are missing.
    if (!missingFixtureTools().empty()) GTEST_SKIP() << "missing " << missingFixtureTools();
    TemporaryDirectory dir;
    const FixtureImage image = buildImage(fixtureLayout("classic"), dir.file("disk.img"));
    TmuxSession session("stty sane; " + std::string(TOLVANE_BINARY) + " --dir=" + dir.path() + " --disk=" +
                        image.path + " /textmode; echo $? > " + dir.file("status") + "; sleep 60");
    ASSERT_TRUE(session.waitFor("WARNING!")) << session.screen();
    session.keys("Space");
    ASSERT_TRUE(session.waitFor("Please make your choice")) << session.screen();
    session.keys("3");
    ASSERT_TRUE(session.waitFor("Please choose a partition:")) << session.screen();
    EXPECT_NE(session.screen().find("Windows FAT32"), std::string::npos) << session.screen();
    // "5", Backspace, then "1" shows that the partition number can be edited before Enter.
    session.keys("5 BSpace 1 Enter");
    ASSERT_TRUE(session.waitFor("Press any key for FAT info")) << session.screen();
    EXPECT_NE(session.screen().find("Partition Info (partition #1):"), std::string::npos) << session.screen();
    session.keys("Right");  // an extended key is one key
    ASSERT_TRUE(session.waitFor("Press any key for next page")) << session.screen();
    session.keys("Space");
    ASSERT_TRUE(session.waitFor("Ready. Press any key to continue...")) << session.screen();
    session.keys("Escape");
    ASSERT_TRUE(session.waitFor("Please make your choice")) << session.screen();
    // "4" leaves the menu, and the shell then records the exit status.
    session.keys("4");
    ASSERT_TRUE(waitForFile(dir.file("status"))) << session.screen();
    EXPECT_EQ(readFile(dir.file("status")), "0\n");
    EXPECT_NE(session.screen().find("╘"), std::string::npos) << session.screen();
}

TEST_F(Terminal, ThePlacementEditorFollowsTheArrowKeys) {
    if (!missingFixtureTools().empty()) GTEST_SKIP() << "missing " << missingFixtureTools();
    TemporaryDirectory dir;
    // 16 heads of 63 sectors make 1008 sectors per cylinder.
    const FixtureImage image =
        buildImage("disk 40M geometry=16/63 table=chs\nprimary p 06 8M fat=16 cluster=1\n", dir.file("disk.img"));
    TmuxSession session("stty sane; " + std::string(TOLVANE_BINARY) + " --dir=" + dir.path() + " --disk=" +
                        image.path + " /textmode; echo $? > " + dir.file("status") + "; sleep 60");
    ASSERT_TRUE(session.waitFor("WARNING!")) << session.screen();
    session.keys("Space");
    ASSERT_TRUE(session.waitFor("Please make your choice")) << session.screen();
    session.keys("1");
    ASSERT_TRUE(session.waitFor("Please choose a partition:")) << session.screen();
    session.keys("1 Enter");
    ASSERT_TRUE(session.waitFor("Current Input Mode: Resizing")) << session.screen();
    // 17 cylinders of 1008 sectors, one track in at the start.
    ASSERT_TRUE(session.waitFor(" Ending Sector: 17135")) << session.screen();
    // Each Right arrow adds one cylinder: 17135 + 2 * 1008 = 19151.
    session.keys("Right Right");
    ASSERT_TRUE(session.waitFor(" Ending Sector: 19151")) << session.screen();
    const std::string grown = session.screen();
    EXPECT_NE(grown.find("┌──"), std::string::npos) << "the map's frame: " << grown;
    EXPECT_NE(grown.find("▓░"), std::string::npos) << "used then free cells: " << grown;
    // Tab switches the editor from resizing to moving.
    session.keys("Tab");
    ASSERT_TRUE(session.waitFor("Current Input Mode: Moving")) << session.screen();
    session.keys("Escape");
    ASSERT_TRUE(session.waitFor("Please make your choice")) << session.screen();
    session.keys("4");
    ASSERT_TRUE(waitForFile(dir.file("status"))) << session.screen();
    EXPECT_EQ(readFile(dir.file("status")), "0\n");
}

}  // namespace

// Without --yes the command line asks a user at a terminal, and only "y"
// changes the disk; its progress is one line, redrawn.
TEST_F(Terminal, CommandLineChangeIsConfirmedAtTheTerminal) {
    if (!missingFixtureTools().empty()) GTEST_SKIP() << "missing " << missingFixtureTools();
    TemporaryDirectory dir;
    const FixtureImage image =
        buildImage("disk 40M geometry=16/63 table=chs\nprimary p 06 8M fat=16 cluster=1\n", dir.file("disk.img"));
    const std::string before = readFile(image.path);
    // "n" is answered first, so the "y" run starts from the unchanged image.
    for (const char* answer : {"n", "y"}) {
        const std::string status = dir.file(std::string("status-") + answer);
        TmuxSession session("stty sane; " + std::string(TOLVANE_BINARY) + " resize " + image.path +
                            " 1 +10MiB --dir=" + dir.file("state") + "; echo $? > " + status + "; sleep 60");
        ASSERT_TRUE(session.waitFor("Carry out this change? [y/N]")) << session.screen();
        session.keys(std::string(answer) + " Enter");
        ASSERT_TRUE(waitForFile(status)) << session.screen();
        // Declining ends with status 1; accepting ends with status 0.
        EXPECT_EQ(readFile(status), answer == std::string("n") ? "1\n" : "0\n") << session.screen();
        // The image stays byte-identical exactly when the answer is "n".
        EXPECT_EQ(readFile(image.path) == before, answer == std::string("n"));
        if (answer == std::string("y")) {
            const std::string screen = session.screen();
            const std::size_t last = screen.find("100%  ");
            EXPECT_NE(last, std::string::npos) << screen;
            // The first "%  " on screen must be the one inside "100%  ", so no earlier percentage
            // is left as a line of its own.
            EXPECT_EQ(screen.find("%  "), last + 3) << "one line of progress: " << screen;
        }
    }
    // After the "y" run, the partition table shows the grown size of the first partition.
    EXPECT_EQ(readPartitionTable(image.path).at(0).sectors, 37233u);
}
