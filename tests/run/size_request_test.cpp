// Sizes and starts as the command line writes them, read and resolved
// against a present size of 1 GiB and a present start at 1 MiB.
#include "run/size_request.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// 1 GiB is 2^30 / 512 = 2097152 sectors, and 1 MiB is 2^20 / 512 = 2048.
constexpr std::uint64_t kGiB = 2097152;  // sectors
constexpr std::uint64_t kMiB = 2048;
constexpr std::uint64_t kLargest = UINT64_MAX;

// What the text comes to against the present value: sectors, or the start
// of the refusal's reason (after the quoted text).
struct Case {
    const char* text;
    // This is compared only when refusal is null.
    std::uint64_t sectors;
    // Only the start of the reason is matched, so a case can leave out a trailing hint.
    const char* refusal;
};

// Refusals read "\"text\": reason"; everything up to and including the first quote-colon-blank is
// cut off, and an error without that sequence is kept whole.
std::string reasonOf(const std::string& error) {
    const std::size_t colon = error.find("\": ");
    return colon == std::string::npos ? error : error.substr(colon + 3);
}

// The text is parsed, then resolved against present, and the first error found is the one kept.
// sectors stays 0 when parsing fails, so refused cases compare only the reason.
void check(const Case& c, RequestParse (*parse)(std::string_view),
           ResolvedSectors (*resolve)(const PlacementRequest&, std::uint64_t), std::uint64_t present) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    const RequestParse parsed = parse(c.text);
    std::string error = parsed.error;
    std::uint64_t sectors = 0;
    if (parsed.ok()) {
        const ResolvedSectors resolved = resolve(parsed.request, present);
        error = resolved.error;
        sectors = resolved.sectors;
    }
    if (c.refusal == nullptr) {
        EXPECT_EQ(error, "");
        EXPECT_EQ(sectors, c.sectors);
    } else {
        // rfind with position 0 can only match at the start, so this is a starts-with test.
        EXPECT_EQ(reasonOf(error).rfind(c.refusal, 0), 0u) << error;
    }
}

const Case kSizes[] = {
    {"512MiB", 512 * kMiB, nullptr},
    {"1.5GiB", 3 * kGiB / 2, nullptr},
    {"614400s", 614400, nullptr},
    {"2K", 4, nullptr},
    {"1KiB", 2, nullptr},
    {"512M", 512 * kMiB, nullptr},
    {"1G", kGiB, nullptr},
    {"1T", 1024 * kGiB, nullptr},
    {"1TiB", 1024 * kGiB, nullptr},
    {"1024B", 2, nullptr},
    // Case and blanks.
    {"512mib", 512 * kMiB, nullptr},
    {"512MIB", 512 * kMiB, nullptr},
    {"1g", kGiB, nullptr},
    {"614400S", 614400, nullptr},
    {" \t512 MiB\n", 512 * kMiB, nullptr},
    {"512\tm", 512 * kMiB, nullptr},
    // Relative to the present size.
    {"+100MiB", kGiB + 100 * kMiB, nullptr},
    {"-100MiB", kGiB - 100 * kMiB, nullptr},
    {"+0s", kGiB, nullptr},
    {"-0s", kGiB, nullptr},
    {"-10%", 1887436, nullptr},  // 90 % is 1887436.8 sectors: down
    {"+12.5%", kGiB + kGiB / 8, nullptr},
    {"+10%", kGiB + 209715, nullptr},  // 10 % is 209715.2: down
    {"-0%", kGiB, nullptr},
    {"+150%", 5 * kGiB / 2, nullptr},
    // Between two sectors: a size goes down, so a shrinking amount goes up.
    {"1000B", 1, nullptr},
    {"1.0001KiB", 2, nullptr},
    {"-1.0001KiB", kGiB - 3, nullptr},
    {"+1.0001KiB", kGiB + 2, nullptr},
    {"1.5000000000GiB", 3 * kGiB / 2, nullptr},  // trailing zeros do not count as decimals
    {"0.000000001TiB", 2, nullptr},              // 1099.5 bytes
    // As far as 64 bits go.
    {"18446744073709551615s", kLargest, nullptr},
    {"18446744073709551615B", kLargest / 512, nullptr},
    {"8589934591.999999999TiB", kLargest - 2, nullptr},  // 2^64 sectors less 2.147...
    {"18446744073709551616s", 0, "too large"},
    {"8589934592TiB", 0, "too large"},
    {"99999999999999999999999MiB", 0, "too large"},
    // Nothing, or below nothing.
    {"0s", 0, "less than one sector"},
    {"0MiB", 0, "less than one sector"},
    {"0.0001KiB", 0, "less than one sector"},
    {"-100%", 0, "the size would be nothing"},
    {"-1GiB", 0, "the size would be nothing"},
    {"-200%", 0, "the size would be below nothing"},
    {"-1.0000001GiB", 0, "the size would be below nothing"},
    // Malformed or ambiguous.
    {"", 0, "no size"},
    {"  ", 0, "no size"},
    {"512", 0, "needs a unit"},
    {"512MB", 0, "\"MB\" is ambiguous"},
    {"1kb", 0, "\"kb\" is ambiguous"},
    {"5xyz", 0, "unknown unit \"xyz\""},
    {"5 M iB", 0, "unknown unit \"M iB\""},
    {"1e3MiB", 0, "unknown unit \"e3MiB\""},
    {"1.5s", 0, "sectors and bytes are counted whole"},
    {"1.5B", 0, "sectors and bytes are counted whole"},
    {"50%", 0, "a percentage is of the present size"},
    {"1.MiB", 0, "no digits after the decimal point"},
    {".5GiB", 0, "no number"},
    {"+-5MiB", 0, "no number"},
    {"- 5MiB", 0, "no number"},
    {"+", 0, "no number"},
    {"MiB", 0, "no number"},
    {"1.0000000001GiB", 0, "more than 9 decimals"},
    {"+max", 0, "no number"},
    {"minimum", 0, "no number"},
};

TEST(SizeRequest, ReadsAndResolvesAgainstThePresentSize) {
    // Every size here is resolved against a present size of 1 GiB.
    for (const Case& c : kSizes) check(c, parseSizeRequest, resolveSize, kGiB);
}

// A start rounds to the nearest sector, with a half rounding up. "-0.25KiB" is 256 bytes, half a
// sector, so 2047.5 becomes 2048. "-1MiB" lands exactly on sector 0 and is allowed, while "-2MiB"
// would go below it.
const Case kStarts[] = {
    {"1MiB", kMiB, nullptr},
    {"4096s", 4096, nullptr},
    {"0s", 0, nullptr},
    {"+1MiB", 2 * kMiB, nullptr},
    {"-1MiB", 0, nullptr},
    {"-1M", 0, nullptr},
    // Between two sectors: the nearest, half-way upward.
    {"0.75KiB", 2, nullptr},                // 1.5 sectors
    {"0.7KiB", 1, nullptr},                 // 1.4
    {"+0.25KiB", kMiB + 1, nullptr},        // half a sector up
    {"-0.25KiB", kMiB, nullptr},            // half a sector down lands half-way: up
    {"-0.3KiB", kMiB - 1, nullptr},         // 0.6 down
    {"-2MiB", 0, "the start would lie before the disk's first sector"},
    {"-10%", 0, "a start takes no percentage"},
    {"+10%", 0, "a start takes no percentage"},
    {"1.5s", 0, "sectors and bytes are counted whole"},
    {"", 0, "no start"},
    {"2048", 0, "needs a unit"},
};

TEST(StartRequest, ReadsAndResolvesAgainstThePresentStart) {
    for (const Case& c : kStarts) check(c, parseStartRequest, resolveStart, kMiB);
}

// min and max are read by both parsers in any case and with blanks trimmed, yet neither resolver
// accepts them; only a placement can give them a value.
TEST(SizeRequest, MinAndMaxAreLeftToThePlacement) {
    const struct {
        const char* text;
        RequestKind kind;
    } cases[] = {{"min", RequestKind::Least}, {"MAX", RequestKind::Most}, {" Min ", RequestKind::Least},
                 {"max\n", RequestKind::Most}};
    for (const auto& c : cases) {
        for (auto parse : {parseSizeRequest, parseStartRequest}) {
            const RequestParse parsed = parse(c.text);
            ASSERT_TRUE(parsed.ok()) << c.text;
            EXPECT_EQ(parsed.request.kind, c.kind) << c.text;
            EXPECT_FALSE(resolveSize(parsed.request, kGiB).ok());
            EXPECT_FALSE(resolveStart(parsed.request, kMiB).ok());
        }
    }
}

// Each result passes 2^64: kLargest + 1, (kLargest / 2 + 1) doubled, and 18446744073709551615 % of
// 1 GiB.
TEST(SizeRequest, ARelativeResultBeyond64BitsIsRefused) {
    const struct {
        const char* text;
        std::uint64_t present;
    } cases[] = {
        {"+1s", kLargest},
        {"+100%", kLargest / 2 + 1},
        {"+18446744073709551615%", kGiB},
    };
    for (const auto& c : cases) {
        const RequestParse parsed = parseSizeRequest(c.text);
        ASSERT_TRUE(parsed.ok()) << c.text;
        EXPECT_EQ(resolveSize(parsed.request, c.present).error, "the size would be too large") << c.text;
    }
    // Here the parse result is used without checking ok(); "+1s" parses, as the size case above
    // shows.
    EXPECT_EQ(resolveStart(parseStartRequest("+1s").request, kLargest).error, "the start would be too large");
}

TEST(SizeRequest, TheRefusalQuotesTheTextAsGiven) {
    // The text is quoted as typed, leading blank included, followed by the reason and a hint.
    EXPECT_EQ(parseSizeRequest(" 12MB").error, "\" 12MB\": \"MB\" is ambiguous (1000 or 1024?): write MiB");
}

TEST(SizeRequest, KeepIsThePresentValue) {
    // A default PlacementRequest keeps the present value; a start of 0 is accepted, but a size of
    // 0 is refused as nothing.
    EXPECT_EQ(resolveSize(PlacementRequest{}, kGiB).sectors, kGiB);
    EXPECT_EQ(resolveStart(PlacementRequest{}, 0).sectors, 0u);
    EXPECT_EQ(resolveSize(PlacementRequest{}, 0).error, "the size would be nothing");
}

}  // namespace
