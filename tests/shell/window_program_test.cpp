// The real program in its window on an X server of its own (Xvfb): keys
// sent to the window walk to the editor, a screenshot of the window shows
// the map as the program draws it (scaled by 2), the close button leaves the
// editor as Esc does, and at the main menu ends the run as its Exit does,
// with the exit screen on the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/vga_framebuffer.h"
#include "support/fixture_image.h"
#include "support/graphics_session.h"
#include "support/program_run.h"
#include "support/x_screen.h"

extern char** environ;

namespace {

constexpr std::uint32_t kCylinder = 16 * 63;
constexpr int kScale = 2;
constexpr auto kPatience = std::chrono::seconds(30);

bool waitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

// The window's picture of the framebuffer pixel (x, y).
std::uint32_t shownAt(const Screenshot& shot, int x, int y) {
    if (shot.width < 640 * kScale || shot.height < 350 * kScale) return 0xFFFFFFFF;
    return shot.at(x * kScale, y * kScale);
}

// Where the window's map area (rows 18 to 68: bracket, frame and bar)
// differs from what the Part draws; the first few places.
std::vector<std::string> mapDifferences(const Screenshot& shot, const std::array<std::uint8_t, 640>& bar) {
    std::vector<std::string> differences;
    if (shot.width != 640 * kScale || shot.height != 350 * kScale) {
        differences.push_back("window " + std::to_string(shot.width) + "x" + std::to_string(shot.height));
        return differences;
    }
    for (int y = 18; y <= 68; ++y) {
        for (int x = 0; x < 640; ++x) {
            std::uint8_t colour = 0;
            if (y == 28 || y == 58) colour = 15;
            else if (y > 28 && y < 58) colour = bar[static_cast<std::size_t>(x)];
            for (int dy = 0; dy < kScale; ++dy) {
                for (int dx = 0; dx < kScale; ++dx) {
                    if (shot.at(x * kScale + dx, y * kScale + dy) != kVgaPalette[colour] && differences.size() < 10) {
                        differences.push_back(std::to_string(x) + "," + std::to_string(y));
                    }
                }
            }
        }
    }
    return differences;
}

pid_t startProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                   const std::string& outputPath) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    const int null = ::open("/dev/null", O_RDONLY);  // no keys but the window's
    const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(null, 0);
    ::dup2(output, 1);
    ::dup2(output, 2);
    for (int fd = 3; fd < 256; ++fd) ::close(fd);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    ::execve(arguments[0].c_str(), argv.data(), envp.data());
    ::_exit(127);
}

class WindowProgram : public FixtureImageTest {
protected:
    void SetUp() override {
        FixtureImageTest::SetUp();
        if (IsSkipped()) return;
        if (!virtualScreenToolsInstalled()) {
            GTEST_SKIP() << "needs Xvfb and xdotool (Debian's xvfb and xdotool)";
        }
    }

    void keys(const VirtualScreen& screen, unsigned long window, const std::string& names) {
        const std::string command = "DISPLAY=" + screen.name() + " xdotool windowfocus --sync " +
                                    std::to_string(window) + " key --delay 60 " + names;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
};

TEST_F(WindowProgram, KeysInTheWindowReachTheEditorAndItsMapIsOnTheScreen) {
    const FixtureImage image = build(fixtureLayout("classic"));
    VirtualScreen screen(1600, 1200);
    ASSERT_TRUE(screen.running()) << "Xvfb did not start";

    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        if (text.rfind("TOLVANE_", 0) == 0 || text.rfind("DISPLAY=", 0) == 0 ||
            text.rfind("WAYLAND_DISPLAY=", 0) == 0 || text.rfind("ASAN_OPTIONS=", 0) == 0) {
            continue;
        }
        environment.push_back(text);
    }
    environment.push_back("DISPLAY=" + screen.name());
    // The desktop's libraries keep memory to the end; the program's own
    // leaks are checked by every other run.
    environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    const std::string outputPath = directory.file("terminal.out");
    const pid_t program = startProgram({TOLVANE_BINARY, "--dir=" + directory.path(), "--disk=" + image.path,
                                        "--scale=" + std::to_string(kScale)},
                                       environment, outputPath);
    int status = -1;
    const auto finished = [&] { return ::waitpid(program, &status, WNOHANG) == program; };
    struct Reaper {
        pid_t pid;
        int* status;
        ~Reaper() {
            if (::waitpid(pid, status, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, status, 0);
            }
        }
    } reaper{program, &status};

    unsigned long window = 0;
    ASSERT_TRUE(waitFor([&] { return (window = screen.findWindow("Tolvane")) != 0; })) << readFile(outputPath);
    // The warning screen, drawn.
    ASSERT_TRUE(waitFor([&] {
        const Screenshot shot = screen.capture(window);
        for (std::uint32_t pixel : shot.pixels) {
            if (pixel != 0) return true;
        }
        return false;
    }));

    // The warning, operation 1, partition 1, Enter.
    keys(screen, window, "space 1 1 Return");
    std::vector<MapPartition> partitions;
    for (const FixturePartition& p : image.partitions) {
        if (p.kind != "extended") partitions.push_back({p.start / kCylinder, (p.start + p.sectors - 1) / kCylinder, p.name == "boot"});
    }
    const auto bar = expectedBarRow(partitions, static_cast<std::uint32_t>(readFile(image.path).size() / 512 / kCylinder));
    std::vector<std::string> differences;
    const bool drawn = waitFor([&] {
        differences = mapDifferences(screen.capture(window), bar);
        return differences.empty();
    });
    ASSERT_TRUE(drawn) << "the map differs at " << ::testing::PrintToString(differences);
    // The text beside the map: the mode line on row 11 is lit somewhere.
    const Screenshot editor = screen.capture(window);
    int lit = 0;
    for (int x = 0; x < 8 * 30; ++x) lit += shownAt(editor, x, 10 * 14 + 7) != 0;
    EXPECT_GT(lit, 0);

    // The close button at the editor's prompt is Esc: back to the main menu.
    screen.pressCloseButton(window);
    ASSERT_TRUE(waitFor([&] { return shownAt(screen.capture(window), 320, 28) != kVgaPalette[15]; }))
        << "the editor is still shown";
    EXPECT_FALSE(finished()) << "one close is one Esc";

    // The close button at the main menu leaves, as its choice 4 does.
    screen.pressCloseButton(window);
    ASSERT_TRUE(waitFor(finished)) << readFile(outputPath);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string terminal = plainText(readFile(outputPath));
    EXPECT_NE(terminal.find("Tolvane"), std::string::npos) << terminal;
    EXPECT_EQ(terminal.find("Partitioning of Hard Disk"), std::string::npos) << terminal;
    const std::string log = readFile(directory.file("kestravo.log"));
    EXPECT_EQ(log.find("Cannot initialize graphics"), std::string::npos);
    EXPECT_NE(log.find("Closing KESTRAVO"), std::string::npos);
}

}  // namespace
