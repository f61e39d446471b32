// Runs the real program as a user or a script would, and reads what it
// left on the screen and in its directory.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

struct ProgramRun {
    int exitStatus = -1;   // -1 when it did not exit normally
    int signal = 0;        // the signal that ended it, if any
    std::string output;    // raw bytes written to standard output
    std::string errors;    // standard error
};

struct ProgramInvocation {
    std::vector<std::string> arguments;          // after the program name
    std::string input;                           // piped to standard input
    std::map<std::string, std::string> environment;  // added to a clean one
    // When set, the program is killed with SIGKILL that long after its start
    // (if it still runs): a crash from outside at a chosen moment.
    std::chrono::microseconds killAfter{0};
};

ProgramRun runProgram(const ProgramInvocation& invocation);

// A fresh directory, removed with everything in it at the end of its scope.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);
bool fileExists(const std::string& path);

// The text of the output with the terminal control sequences taken out and
// line ends made plain "\n".
std::string plainText(const std::string& output);

// How often `what` occurs in `text` (overlapping occurrences counted).
int countOccurrences(const std::string& text, const std::string& what);

// Tabs as the screen shows them (stops every 8 columns), to compare a text
// written with tabs with the plain text of the output.
std::string expandTabs(const std::string& text);

// The screen as a terminal would show it after the output: 25 rows of 80
// columns (UTF-8), with the intensity of each cell.
struct ScreenImage {
    std::vector<std::vector<std::string>> cells;  // [row][column] glyph
    std::vector<std::vector<bool>> bright;
    bool cursorVisible = true;
    std::string row(int index) const;  // the row's glyphs joined, trailing blanks cut
};
ScreenImage renderScreen(const std::string& output);
