// The operations' reports on the screen: texts as they are, a key after a
// report, questions answered by "y" or "n" with echo.
#pragma once

#include "run/change_reporter.h"

class ScreenReporter final : public ChangeReporter {
public:
    bool confirm(Question question, std::string_view text) override;
    void acknowledge(std::string_view text) override;
    void message(std::string_view text) override;
    // The sector operations show their own percentage on the screen.
    void progress(std::uint64_t done, std::uint64_t total) override;
    void newPage() override;
};

// The one the interactive program hands to every operation.
ChangeReporter& screenReporter();
