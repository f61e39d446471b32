// The operations' reports on the screen: texts as they are, a key after a
// report, questions answered by "y" or "n" with echo.
#pragma once

#include <cstdint>

#include "run/change_reporter.h"

class ScreenReporter final : public ChangeReporter {
public:
    bool confirm(Question question, std::string_view text) override;
    void acknowledge(std::string_view text) override;
    void message(std::string_view text) override;
    // A move's percentage on one line that overwrites itself, shown again
    // only when it changes.
    void progress(const ChangeProgress& progress) override;
    void newPage() override;

private:
    static constexpr std::uint32_t kNoPercent = 1000;
    std::uint32_t lastPercent_ = kNoPercent;
};

// The one the interactive program hands to every operation.
ChangeReporter& screenReporter();
