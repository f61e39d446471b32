// Two runs of the program over one program directory: the second is turned
// away before it starts, so it can neither delete nor overwrite the first
// one's journal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "platform/program_lock.h"
#include "support/program_run.h"

extern char** environ;

namespace {

// The real program, started with its input on a pipe that stays open, so
// that it waits at its first prompt until the test lets it go.
class WaitingRun {
public:
    explicit WaitingRun(const std::vector<std::string>& arguments) {
        int input[2];
        // Close-on-exec, or the run would hold its own input open.
        if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        child_ = ::fork();
        if (child_ == 0) {
            ::dup2(input[0], 0);
            const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::vector<char*> argv{const_cast<char*>(TOLVANE_BINARY)};
            for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            std::vector<char*> envp;
            for (char** entry = environ; *entry != nullptr; ++entry) {
                if (std::string_view(*entry).starts_with("TOLVANE_")) continue;
                envp.push_back(*entry);
            }
            envp.push_back(nullptr);
            ::execve(TOLVANE_BINARY, argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(input[0]);
        keys_ = input[1];
    }
    ~WaitingRun() { finish(); }
    pid_t pid() const { return child_; }

    // Ends the input, which ends the run through its normal exit; a run
    // that does not end within a minute is killed and fails the test.
    int finish() {
        if (child_ <= 0) return status_;
        ::close(keys_);
        int status = 0;
        for (int waited = 0; ::waitpid(child_, &status, WNOHANG) == 0; ++waited) {
            if (waited == 6000) ::kill(child_, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        child_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }

private:
    pid_t child_ = -1;
    int keys_ = -1;
    int status_ = -1;
};

// True once the holder's process id is in the lock file: from then on the
// run holds the directory.
bool waitForHolder(const std::string& lockFile, pid_t holder) {
    const std::string expected = std::to_string(holder) + "\n";
    for (int i = 0; i < 1000; ++i) {
        if (readFile(lockFile) == expected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ProgramDirectoryLock, ASecondRunOverTheSameDirectoryIsRefusedUntilTheFirstEnds) {
    TemporaryDirectory base;
    const std::string directory = std::filesystem::canonical(base.path()).string() + "/state";
    std::filesystem::create_directory(directory);
    std::filesystem::create_directory_symlink(directory, base.file("link"));
    WaitingRun first({"--dir=" + directory, "/textmode"});
    ASSERT_TRUE(waitForHolder(directory + "/" + kProgramLockFileName, first.pid()));

    const std::string refusal = "tolvane: the program directory " + directory +
                                " is in use by another run of tolvane (process " + std::to_string(first.pid()) +
                                "); wait for it to end, or give this run another --dir\n";
    struct Second {
        const char* name;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
    };
    const Second seconds[] = {
        {"same --dir", {"--dir=" + directory, "/textmode"}, {}},
        {"through a symbolic link", {"--dir=" + base.file("link"), "/textmode"}, {}},
        {"from the environment", {"/textmode"}, {{"TOLVANE_DIR", directory}}},
    };
    for (const Second& second : seconds) {
        const ProgramRun refused = runProgram({second.arguments, "", second.environment});
        EXPECT_EQ(refused.exitStatus, 2) << second.name;
        EXPECT_EQ(refused.errors, refusal) << second.name;
        EXPECT_EQ(refused.output, "") << second.name;
    }
    // Another directory is another machine.
    TemporaryDirectory other;
    EXPECT_EQ(runProgram({{"--dir=" + other.path(), "/textmode"}, "", {}}).exitStatus, 0);

    EXPECT_EQ(first.finish(), 0);
    // Only the first run reached the program.
    EXPECT_EQ(countOccurrences(readFile(directory + "/kestravo.log"), "Starting KESTRAVO"), 1);
    const ProgramRun after = runProgram({{"--dir=" + directory, "/textmode"}, "", {}});
    EXPECT_EQ(after.exitStatus, 0) << after.errors;
}

}  // namespace
