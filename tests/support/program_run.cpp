/*
 * Runs the binary named by TOLVANE_BINARY in a child process and turns what it wrote into text and
 * screen images for checks. runProgram builds a filtered environment, forks, and writes the
 * invocation's input into a pipe. It then reads standard output and standard error together with
 * ppoll until both close, the kill time passes, or 120 seconds go by with nothing to read. Last,
 * it reaps the child and records its exit status or signal. walkOutput splits raw output into
 * UTF-8 glyphs and ESC [ control sequences; plainText and renderScreen, a 25 by 80 terminal model,
 * are both built on it.
 */
#include "support/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {

// Stops quietly on any error other than EINTR, such as a pipe the child has closed. A write of 0
// also ends it, so the loop cannot spin.
void writeAllOrIgnore(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

ProgramRun runProgram(const ProgramInvocation& invocation) {
    int inputPipe[2], outputPipe[2], errorPipe[2];
    // All three pipes are made before the fork, so a failure throws before any child exists.
    if (::pipe(inputPipe) != 0 || ::pipe(outputPipe) != 0 || ::pipe(errorPipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        // Drops the runner's own TOLVANE_ and XDG_STATE_HOME settings, so the program sees only
        // what the invocation sets.
        if (text.rfind("TOLVANE_", 0) == 0 || text.rfind("XDG_STATE_HOME=", 0) == 0) continue;
        // No window on the developer's desktop: a test that wants a display
        // names one.
        if (text.rfind("DISPLAY=", 0) == 0 || text.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;
        // What the invocation sets replaces what the test runs with.
        if (invocation.environment.contains(text.substr(0, text.find('=')))) continue;
        environment.push_back(text);
    }
    // Appended after the filtered entries, in the std::map's name order.
    for (const auto& [name, value] : invocation.environment) environment.push_back(name + "=" + value);

    // killAfter is measured from just before the fork, on the steady clock, so wall-clock changes
    // cannot move it.
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(inputPipe[0], 0);
        ::dup2(outputPipe[1], 1);
        ::dup2(errorPipe[1], 2);
        // Every pipe descriptor is closed after dup2. If the child kept inputPipe[1], its standard
        // input would never reach end of file.
        for (int fd : {inputPipe[0], inputPipe[1], outputPipe[0], outputPipe[1], errorPipe[0], errorPipe[1]}) {
            ::close(fd);
        }
        // argv[0] is the binary path. The pointers point into strings owned by invocation and
        // environment, which stay alive until execve replaces the process.
        std::vector<char*> argv{const_cast<char*>(TOLVANE_BINARY)};
        for (const std::string& argument : invocation.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        ::execve(TOLVANE_BINARY, argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(inputPipe[0]);
    ::close(outputPipe[1]);
    ::close(errorPipe[1]);
    ::signal(SIGPIPE, SIG_IGN);
    // SIGPIPE is ignored just before this write, so a program that exits without reading its input
    // makes the write fail here instead of ending the test process.
    writeAllOrIgnore(inputPipe[1], invocation.input);
    ::close(inputPipe[1]);

    ProgramRun run;
    // Both output pipes are polled at once, so neither can fill up and stall the program while the
    // other is being read.
    pollfd streams[2] = {{outputPipe[0], POLLIN, 0}, {errorPipe[0], POLLIN, 0}};
    std::string* targets[2] = {&run.output, &run.errors};
    // Streams still open; a stream counts as closed on end of file or a read error.
    int open = 2;
    bool killed = false;
    while (open > 0) {
        std::chrono::microseconds wait = std::chrono::seconds(120);
        const bool killPending = invocation.killAfter.count() > 0 && !killed;
        if (killPending) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                started + invocation.killAfter - std::chrono::steady_clock::now());
            // Once the kill time has passed, the child gets SIGKILL and the loop keeps reading
            // until its pipes close; killed makes the signal go out only once.
            if (left.count() <= 0) {
                ::kill(child, SIGKILL);
                killed = true;
                continue;
            }
            wait = std::min(left, wait);
        }
        // Split into seconds and nanoseconds: 2,500,000 µs gives 2 s and 500,000,000 ns.
        const timespec timeout{static_cast<time_t>(wait.count() / 1000000), static_cast<long>(wait.count() % 1000000 * 1000)};
        const int ready = ::ppoll(streams, 2, &timeout, nullptr);
        // A timeout that only means the kill time has come goes round again to send the signal.
        if (ready == 0 && killPending) continue;
        if (ready <= 0) break;  // a hung program fails the test, not the suite
        for (int i = 0; i < 2; ++i) {
            // POLLHUP counts too, so a closed pipe still gets a read, which returns 0 and closes
            // the stream. A closed stream has fd -1, which ppoll skips.
            if (streams[i].fd < 0 || !(streams[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            const ssize_t n = ::read(streams[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                targets[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(streams[i].fd);
                streams[i].fd = -1;
                --open;
            }
        }
    }
    // Streams are still open here only after a 120-second silence or a ppoll error. Killing first
    // keeps waitpid from blocking on a child that still runs.
    if (open > 0) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // For a child that exited, exitStatus is set and signal stays 0. For one ended by a signal it
    // is the reverse, with exitStatus left at -1.
    if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    for (auto& stream : streams) {
        if (stream.fd >= 0) ::close(stream.fd);
    }
    return run;
}

TemporaryDirectory::TemporaryDirectory() {
    // mkdtemp replaces the six X characters in place, which is why the pattern is a writable
    // std::string.
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    // Errors are swallowed so a failed removal cannot throw from a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream contents;
    contents << stream.rdbuf();
    return contents.str();
}

void writeFile(const std::string& path, const std::string& contents) {
    // trunc replaces earlier contents; failures to open or write go unreported.
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream << contents;
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

namespace {

// Calls back for each text run and each control sequence of the output.
template <typename OnText, typename OnSequence>
void walkOutput(const std::string& output, OnText onText, OnSequence onSequence) {
    for (std::size_t i = 0; i < output.size();) {
        // Only ESC [ sequences are recognised. The parameters run up to the first byte in
        // 0x40–0x7E, which is the final byte. An ESC followed by anything else passes through as
        // text.
        if (output[i] == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < output.size() && !(output[end] >= 0x40 && output[end] <= 0x7E)) ++end;
            // A sequence cut off by the end of the output is dropped.
            if (end >= output.size()) break;
            onSequence(output.substr(i + 2, end - i - 2), output[end]);
            i = end + 1;
            continue;
        }
        // One UTF-8 character.
        std::size_t length = 1;
        const auto lead = static_cast<unsigned char>(output[i]);
        // The length comes from the lead byte alone: 0xC3 gives 2 and 0xE2 gives 3. substr cuts
        // short a length that runs past the end, and i then moves past the end, which stops the
        // loop.
        if (lead >= 0xF0) length = 4;
        else if (lead >= 0xE0) length = 3;
        else if (lead >= 0xC0) length = 2;
        onText(output.substr(i, length));
        i += length;
    }
}

}  // namespace

// Keeps every glyph except carriage returns, so \r\n becomes \n. Backspaces and tabs pass through
// unchanged.
std::string plainText(const std::string& output) {
    std::string text;
    walkOutput(
        output, [&](const std::string& glyph) { if (glyph != "\r") text += glyph; },
        [](const std::string&, char) {});
    return text;
}

// Each stored glyph fills one cell, multibyte ones included. Trailing spaces are trimmed, so a
// blank row comes back empty.
std::string ScreenImage::row(int index) const {
    std::string text;
    for (const std::string& glyph : cells[static_cast<std::size_t>(index)]) text += glyph;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

ScreenImage renderScreen(const std::string& output) {
    constexpr int kRows = 25, kColumns = 80;
    ScreenImage screen;
    const auto blank = [&] {
        screen.cells.assign(kRows, std::vector<std::string>(kColumns, " "));
        screen.bright.assign(kRows, std::vector<bool>(kColumns, false));
    };
    blank();
    int row = 0, column = 0;
    bool bright = false;
    const auto lineFeed = [&] {
        if (row < kRows - 1) {
            ++row;
        } else {
            // On the last row a line feed scrolls: row 0 is dropped and a blank row is added at
            // the bottom, for both glyphs and intensities.
            screen.cells.erase(screen.cells.begin());
            screen.cells.emplace_back(kColumns, " ");
            screen.bright.erase(screen.bright.begin());
            screen.bright.emplace_back(kColumns, false);
        }
    };
    walkOutput(
        output,
        [&](const std::string& glyph) {
            if (glyph == "\r") { column = 0; return; }
            if (glyph == "\n") { lineFeed(); return; }
            if (glyph == "\b") { if (column > 0) --column; return; }
            if (column >= kColumns) return;  // the program wraps explicitly
            screen.cells[row][column] = glyph;
            screen.bright[row][column] = bright;
            ++column;
        },
        [&](const std::string& parameters, char final) {
            // Any erase-display, whatever its parameter, clears the whole screen and leaves the
            // cursor where it was.
            if (final == 'J') { blank(); }
            else if (final == 'H') {
                const auto semicolon = parameters.find(';');
                // CSI positions are 1-based row;column: ESC[3;5H puts the cursor at row 2, column
                // 4. Empty parameters mean the top-left corner.
                row = parameters.empty() ? 0 : std::atoi(parameters.c_str()) - 1;
                column = semicolon == std::string::npos ? 0 : std::atoi(parameters.c_str() + semicolon + 1) - 1;
            } else if (final == 'G') { column = std::atoi(parameters.c_str()) - 1; }
            else if (final == 'm') { bright = parameters.find("1;97") != std::string::npos; }
            else if (parameters == "?25l") { screen.cursorVisible = false; }
            else if (parameters == "?25h") { screen.cursorVisible = true; }
        });
    return screen;
}

std::string expandTabs(const std::string& text) {
    std::string out;
    int column = 0;
    for (char c : text) {
        // A tab pads with spaces to the next multiple of 8. At column 5 it adds 3 spaces, and at
        // column 8 a full 8; a newline resets the count.
        if (c == '\t') {
            do {
                out += ' ';
                ++column;
            } while (column % 8 != 0);
        } else {
            out += c;
            column = c == '\n' ? 0 : column + 1;
        }
    }
    return out;
}

int countOccurrences(const std::string& text, const std::string& what) {
    int n = 0;
    // Searching again from at + 1 counts overlaps: aa in aaa gives 2.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}
