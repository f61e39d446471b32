#include "shell/screen_reporter.h"

#include "platform/console.h"
#include "run/output.h"

bool ScreenReporter::confirm(Question, std::string_view text) {
    standardOutput(text);
    return askYesNo();
}

void ScreenReporter::acknowledge(std::string_view text) {
    standardOutput(text);
    waitForKey();
}

void ScreenReporter::message(std::string_view text) { standardOutput(text); }

void ScreenReporter::progress(std::uint64_t, std::uint64_t) {}

void ScreenReporter::newPage() { clearScreen(); }

ChangeReporter& screenReporter() {
    static ScreenReporter reporter;
    return reporter;
}
