// tolvane_campaign: the crash campaign as one command.
//
//   tolvane_campaign [--full] [--seed=N] [--class=NAME] [--ordered=N] [--list]
//
// --ordered=N adds N host power losses per class in the ordered mode, which
// does not claim to survive them; they are counted apart.
// Prints a line per class as it finishes, then the table; exit status 0
// when every case ended intact, 1 otherwise, 2 on a bad option.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "campaign/crash_campaign.h"
#include "support/fixture_image.h"

namespace {

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

int usage() {
    std::cerr << "usage: tolvane_campaign [--full] [--seed=N] [--class=NAME] [--ordered=N] [--list]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    CampaignSettings settings;
    settings.progress = &std::cerr;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--full") {
            settings.size = CampaignSize::Full;
        } else if (startsWith(argument, "--seed=")) {
            settings.seed = std::strtoull(argument.c_str() + 7, nullptr, 10);
        } else if (startsWith(argument, "--class=")) {
            settings.onlyClass = argument.substr(8);
        } else if (startsWith(argument, "--ordered=")) {
            settings.orderedPowerLosses = std::atoi(argument.c_str() + 10);
        } else if (argument == "--list") {
            for (const std::string& name : campaignClassNames()) std::cout << name << "\n";
            return 0;
        } else {
            return usage();
        }
    }
    const std::string missing = missingFixtureTools();
    if (!missing.empty()) {
        std::cerr << "tolvane_campaign: missing tools: " << missing << " (scripts/bootstrap installs them)\n";
        return 2;
    }
    preferMemoryScratch();
    try {
        const auto tallies = runCrashCampaign(settings);
        if (tallies.empty()) return usage();
        std::cout << campaignTable(tallies);
        for (const ClassTally& tally : tallies) {
            if (tally.intact != tally.cases) return 1;
        }
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "tolvane_campaign: " << error.what() << "\n";
        return 1;
    }
}
