// The short crash campaign: a spread of cuts of every kind in every class.
// The full one is `build/tests/tolvane_campaign --full`.
#include "campaign/crash_campaign.h"

#include <gtest/gtest.h>

#include "support/fixture_image.h"

namespace {

class CrashCampaign : public FixtureImageTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(CrashCampaign, EveryCaseEndsIntact) {
    preferMemoryScratch();
    CampaignSettings settings;
    settings.onlyClass = GetParam();
    const std::vector<ClassTally> tallies = runCrashCampaign(settings);
    ASSERT_EQ(tallies.size(), 1u);
    EXPECT_GT(tallies[0].cases, 0);
    EXPECT_EQ(tallies[0].intact, tallies[0].cases) << campaignTable(tallies);
    for (const std::string& failure : tallies[0].failures) ADD_FAILURE() << failure;
}

INSTANTIATE_TEST_SUITE_P(Classes, CrashCampaign, ::testing::ValuesIn(campaignClassNames()),
                         [](const auto& info) {
                             std::string name;
                             for (char c : info.param) name += c == '-' ? '_' : c;
                             return name;
                         });

}  // namespace
