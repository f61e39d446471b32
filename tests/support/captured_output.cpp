/*
 * For as long as the object lives, it redirects the screen into a string, feeds scripted keys in
 * as piped input and points the global logFile at a temporary file. The destructor undoes each of
 * these and sets the output mode back to ScreenOnly.
 */
#include "support/captured_output.h"

#include "platform/console.h"
#include "platform/keyboard.h"
#include "run/output.h"
#include "support/program_run.h"

CapturedOutput::CapturedOutput(std::string keys) : keys_(std::make_unique<ScriptedBytes>(std::move(keys))) {
    redirectScreen([this](std::string_view bytes) { screen_.append(bytes); });
    useKeySource(keys_.get(), InputKind::Pipe);
    // Running out of keys throws EndOfKeys, so the routine under test unwinds to the test.
    setEndOfInputHandler([] { throw EndOfKeys{}; });
    log_ = std::tmpfile();
    logFile = log_;
    outputMode = ScreenOnly;
}

CapturedOutput::~CapturedOutput() {
    consoleFlush();
    setEndOfInputHandler(nullptr);
    useKeySource(nullptr, InputKind::Pipe);
    redirectScreen([](std::string_view) {});
    logFile = nullptr;
    std::fclose(log_);
    outputMode = ScreenOnly;
}

std::string CapturedOutput::rawScreen() {
    consoleFlush();
    return screen_;
}

std::string CapturedOutput::screen() { return plainText(rawScreen()); }

std::string CapturedOutput::log() {
    // The log is flushed and read from the start. The position then goes back to the end, so later
    // log writes append.
    std::fflush(log_);
    std::string text;
    std::rewind(log_);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, log_)) > 0) text.append(buffer, n);
    std::fseek(log_, 0, SEEK_END);
    return text;
}
