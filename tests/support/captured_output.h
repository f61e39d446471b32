// Captures what routines write to the screen and to the log while a test
// runs them in-process, and feeds them keys.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "support/fake_keys.h"

class CapturedOutput {
public:
    // Keys as a script would pipe them; the end of them ends the "run"
    // with the EndOfKeys exception instead of leaving the process.
    explicit CapturedOutput(std::string keys = "");
    ~CapturedOutput();
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    std::string screen();   // plain text so far
    std::string rawScreen();
    std::string log();      // everything written to logFile so far

private:
    std::string screen_;
    std::unique_ptr<ScriptedBytes> keys_;
    std::FILE* log_;
};

struct EndOfKeys {};
