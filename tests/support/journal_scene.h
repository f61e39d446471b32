// The surroundings of the journal and sector routines in a test: a fresh
// current directory for "rescue.dat", the screen and the log captured, keys
// from a script, no disks attached and the marker at 0 on a working clock.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "run/output.h"
#include "run/switches.h"
#include "support/fake_keys.h"
#include "support/program_run.h"
#include "support/recording_disk.h"

class JournalScene {
public:
    explicit JournalScene(std::string keys = std::string(16, ' ')) : keys_(std::move(keys)) {
        resetRecordingMachine();
        previousDirectory_ = std::filesystem::current_path();
        std::filesystem::current_path(directory_.path());
        redirectScreen([this](std::string_view bytes) { screen_.append(bytes); });
        // Lines start at the left edge whatever an earlier test left there.
        consoleClearScreen();
        consoleFlush();
        screen_.clear();
        useKeySource(&keys_, InputKind::Pipe);
        logFile = std::tmpfile();
        outputMode = ScreenOnly;
        options = Options{};
    }
    ~JournalScene() {
        consoleFlush();
        useKeySource(nullptr, InputKind::Pipe);
        redirectScreen([](std::string_view) {});
        if (logFile != nullptr) std::fclose(logFile);
        logFile = nullptr;
        outputMode = ScreenOnly;
        releaseRecordingMachine();
        std::filesystem::current_path(previousDirectory_);
    }
    JournalScene(const JournalScene&) = delete;
    JournalScene& operator=(const JournalScene&) = delete;

    // What was written to the screen: line ends as "\n", a lone "\r" kept,
    // terminal control sequences taken out. Cleared by the call.
    std::string takeScreen() {
        consoleFlush();
        std::string text;
        for (std::size_t i = 0; i < screen_.size(); ++i) {
            if (screen_[i] == '\x1b' && i + 1 < screen_.size() && screen_[i + 1] == '[') {
                i += 2;
                while (i < screen_.size() && !(screen_[i] >= '@' && screen_[i] <= '~')) ++i;
            } else if (screen_.compare(i, 2, "\r\n") == 0) {
                text += '\n';
                ++i;
            } else {
                text += screen_[i];
            }
        }
        screen_.clear();
        return text;
    }
    std::string log() const {
        std::fflush(logFile);
        std::string text;
        std::rewind(logFile);
        for (int c; (c = std::fgetc(logFile)) != EOF;) text += static_cast<char>(c);
        return text;
    }
    // Keys the code under test has not read.
    std::size_t keysLeft() {
        std::size_t left = 0;
        while (keys_.next(-1) >= 0) ++left;
        return left;
    }
    std::string path(const std::string& name) const { return directory_.file(name); }

private:
    TemporaryDirectory directory_;
    std::filesystem::path previousDirectory_;
    ScriptedBytes keys_;
    std::string screen_;
};
