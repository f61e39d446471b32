/*
 * Turns a size or start text into a PlacementRequest, and later resolves that request against the
 * present value. parseRequest trims the text and takes "min", "max" or a sign. readAmount then
 * reads the number and the unit and converts them to sectors, or keeps a percentage unconverted,
 * since it needs the present size. resolve applies that percentage through percentOf and then does
 * the kind's arithmetic within 64 bits. roundingFor picks the same rounding from role and kind at
 * both stages, and products are formed in 128 bits so nothing is lost before the one rounding.
 */
#include "run/size_request.h"

#include <cctype>
#include <limits>

namespace {

// Exact products of a 64-bit amount and a unit or a percentage.
__extension__ typedef unsigned __int128 Wide;

constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kSectorBytes = 512;
// With at most nine decimals, the scale stays at 10^9 or below, well inside 64 bits.
constexpr int kMostDecimals = 9;

enum class Role : std::uint8_t { Size, Start };

// How an amount between two sectors is taken.
enum class Rounding : std::uint8_t { Down, Up, NearestHalfUp, NearestHalfDown };

struct Number {
    std::uint64_t whole = 0;
    // "1.250" is kept as fraction 25 with decimals 2.
    std::uint64_t fraction = 0;  // of 10^decimals, trailing zeros dropped
    int decimals = 0;
    bool hasPoint = false;
};

struct Unit {
    std::uint64_t bytes = 0;  // 0: a percentage
    bool scaled = false;      // may carry a fraction
};

std::uint64_t powerOfTen(int decimals) {
    std::uint64_t power = 1;
    for (int i = 0; i < decimals; ++i) power *= 10;
    return power;
}

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

std::string lowered(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

std::string refusal(std::string_view text, const std::string& why) {
    return "\"" + std::string(text) + "\": " + why;
}

// Digits [ "." digits ] from the front of `rest`; an empty string when
// taken, else why not.
std::string readNumber(std::string_view& rest, Number& number) {
    if (rest.empty() || !isDigit(rest.front())) return "no number";
    for (; !rest.empty() && isDigit(rest.front()); rest.remove_prefix(1)) {
        const auto digit = static_cast<std::uint64_t>(rest.front() - '0');
        // Overflow is checked before the multiply. With whole 1844674407370955161, digit 5 still
        // fits (the result is exactly 2^64 − 1), but digit 6 exceeds (max − 6) / 10 and is
        // refused.
        if (number.whole > (kLargest - digit) / 10) return "too large";
        number.whole = number.whole * 10 + digit;
    }
    if (rest.empty() || rest.front() != '.') return "";
    rest.remove_prefix(1);
    number.hasPoint = true;
    if (rest.empty() || !isDigit(rest.front())) return "no digits after the decimal point";
    std::string digits;
    for (; !rest.empty() && isDigit(rest.front()); rest.remove_prefix(1)) digits += rest.front();
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    if (digits.size() > kMostDecimals) return "more than " + std::to_string(kMostDecimals) + " decimals";
    number.decimals = static_cast<int>(digits.size());
    for (const char c : digits) number.fraction = number.fraction * 10 + static_cast<std::uint64_t>(c - '0');
    return "";
}

std::string readUnit(std::string_view text, Unit& unit) {
    const std::string name = lowered(text);
    struct Known {
        const char* name;
        std::uint64_t bytes;
        bool scaled;
    };
    static const Known kUnits[] = {
        {"s", kSectorBytes, false}, {"b", 1, false},
        {"k", 1ULL << 10, true},    {"kib", 1ULL << 10, true},
        {"m", 1ULL << 20, true},    {"mib", 1ULL << 20, true},
        {"g", 1ULL << 30, true},    {"gib", 1ULL << 30, true},
        {"t", 1ULL << 40, true},    {"tib", 1ULL << 40, true},
        {"%", 0, true},
    };
    for (const Known& known : kUnits) {
        // Matched after lowering, so "MIB" and "mib" both work; "%" has 0 bytes, which marks a
        // percentage.
        if (name == known.name) {
            unit = {known.bytes, known.scaled};
            return "";
        }
    }
    if (name.empty()) return "needs a unit: s (sectors), B, KiB, MiB, GiB or TiB";
    // "MB" is answered with "write MiB": the first letter in upper case, followed by "iB".
    if (name == "kb" || name == "mb" || name == "gb" || name == "tb") {
        return "\"" + std::string(text) + "\" is ambiguous (1000 or 1024?): write " +
               static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))) + "iB";
    }
    return "unknown unit \"" + std::string(text) + "\": s (sectors), B, K or KiB, M or MiB, G or GiB, T or TiB";
}

// q + what the remainder r of a division by d adds, rounded.
bool rounded(Wide q, Wide r, Wide d, Rounding how, std::uint64_t& result) {
    switch (how) {
        case Rounding::Down: break;
        // Up adds one for any remainder; NearestHalfUp adds one when the remainder is at least
        // half; NearestHalfDown only when it is more than half. For q 2, r 1, d 2: 3, 3 and 2.
        case Rounding::Up: q += r != 0; break;
        case Rounding::NearestHalfUp: q += 2 * r >= d; break;
        case Rounding::NearestHalfDown: q += 2 * r > d; break;
    }
    // Rounding up can carry a quotient that was exactly 2^64 − 1 past 64 bits.
    if (q > kLargest) return false;
    result = static_cast<std::uint64_t>(q);
    return true;
}

// The amount in sectors. No more units than 2^64 sectors hold get this
// far, so the exact product stays within 128 bits.
bool amountInSectors(const Number& number, const Unit& unit, Rounding how, std::uint64_t& sectors) {
    // Checking the whole part alone bounds whole × bytes to about 2^73, so multiplying by a scale
    // below 2^30 stays inside 128 bits.
    if ((Wide{number.whole} * unit.bytes) / kSectorBytes > kLargest) return false;
    const std::uint64_t scale = powerOfTen(number.decimals);
    // "1.5M": (1 × 10 + 5) × 1048576 = 15728640, divided by 512 × 10 = 5120, gives exactly 3072
    // sectors.
    const Wide bytesTimesScale = (Wide{number.whole} * scale + number.fraction) * unit.bytes;
    const Wide divisor = Wide{kSectorBytes} * scale;
    return rounded(bytesTimesScale / divisor, bytesTimesScale % divisor, divisor, how, sectors);
}

Rounding roundingFor(Role role, RequestKind kind) {
    // A shrinking size amount is rounded up so the size that results is rounded down. For a start,
    // Minus rounds half-way down so that present − amount comes out half-way up, as At and Plus
    // do.
    if (role == Role::Size) return kind == RequestKind::Minus ? Rounding::Up : Rounding::Down;
    return kind == RequestKind::Minus ? Rounding::NearestHalfDown : Rounding::NearestHalfUp;
}

std::string readPercent(const Number& number, RequestKind kind, Role role, PlacementRequest& request) {
    if (role == Role::Start) return "a start takes no percentage";
    if (kind == RequestKind::At) return "a percentage is of the present size: give + or -";
    const std::uint64_t scale = powerOfTen(number.decimals);
    // whole × scale + fraction must fit 64 bits; the test is rearranged as a division so it cannot
    // overflow itself.
    if (number.whole > (kLargest - number.fraction) / scale) return "too large";
    request.percent = true;
    // "+12.5%" is stored as percentScaled 125 with percentDecimals 1.
    request.percentScaled = number.whole * scale + number.fraction;
    request.percentDecimals = static_cast<std::uint8_t>(number.decimals);
    return "";
}

std::string readAmount(std::string_view rest, RequestKind kind, Role role, PlacementRequest& request) {
    Number number;
    if (std::string why = readNumber(rest, number); !why.empty()) return why;
    Unit unit;
    if (std::string why = readUnit(trimmed(rest), unit); !why.empty()) return why;
    if (number.hasPoint && !unit.scaled) return "sectors and bytes are counted whole";
    if (unit.bytes == 0) return readPercent(number, kind, role, request);
    if (!amountInSectors(number, unit, roundingFor(role, kind), request.sectors)) return "too large";
    // Only an absolute size is checked here: "0.1K" is 102.4 bytes, which rounds down to 0 sectors
    // and is refused, while "+0s" is allowed.
    if (role == Role::Size && kind == RequestKind::At && request.sectors == 0) return "less than one sector";
    return "";
}

RequestParse parseRequest(std::string_view text, Role role) {
    RequestParse parse;
    PlacementRequest& request = parse.request;
    std::string_view rest = trimmed(text);
    if (rest.empty()) {
        parse.error = refusal(text, role == Role::Size ? "no size" : "no start");
        return parse;
    }
    const std::string word = lowered(rest);
    // Only the whole trimmed text counts, in any case: "MAX" matches, but "max1" goes on to the
    // amount reader.
    if (word == "min" || word == "max") {
        request.kind = word == "min" ? RequestKind::Least : RequestKind::Most;
        return parse;
    }
    // The sign must come first; blanks after it are not skipped, so "+ 5M" is refused with "no
    // number".
    request.kind = rest.front() == '+' ? RequestKind::Plus : rest.front() == '-' ? RequestKind::Minus : RequestKind::At;
    if (request.kind != RequestKind::At) rest.remove_prefix(1);
    if (std::string why = readAmount(rest, request.kind, role, request); !why.empty()) {
        parse.error = refusal(text, why);
    }
    return parse;
}

// A percentage of the present value, in sectors.
bool percentOf(const PlacementRequest& request, std::uint64_t present, Rounding how, std::uint64_t& sectors) {
    // present and percentScaled each fit 64 bits, so their product fits 128. Present 2000 at
    // 12.5%: 250000 / 1000 = 250 sectors.
    const Wide product = Wide{present} * request.percentScaled;
    const Wide divisor = Wide{100} * powerOfTen(request.percentDecimals);
    return rounded(product / divisor, product % divisor, divisor, how, sectors);
}

ResolvedSectors resolve(const PlacementRequest& request, std::uint64_t present, Role role) {
    ResolvedSectors out;
    const char* const what = role == Role::Size ? "size" : "start";
    std::uint64_t amount = request.sectors;
    // The percentage becomes a sector amount with the same rounding an amount of that kind gets,
    // and then takes part in the kind's arithmetic.
    if (request.percent && !percentOf(request, present, roundingFor(role, request.kind), amount)) {
        out.error = std::string("the ") + what + " would be too large";
        return out;
    }
    switch (request.kind) {
        case RequestKind::Keep: out.sectors = present; break;
        case RequestKind::At: out.sectors = amount; break;
        case RequestKind::Plus:
            // The overflow test is written as amount > max − present, so the test itself cannot
            // wrap.
            if (amount > kLargest - present) out.error = std::string("the ") + what + " would be too large";
            else out.sectors = present + amount;
            break;
        case RequestKind::Minus:
            // An amount equal to the present value is allowed here: it gives start 0, or a size
            // that the last check refuses.
            if (amount > present) {
                out.error = role == Role::Size ? "the size would be below nothing"
                                               : "the start would lie before the disk's first sector";
            } else {
                out.sectors = present - amount;
            }
            break;
        case RequestKind::Least:
        case RequestKind::Most: out.error = std::string("\"min\" and \"max\" are the partition's to give"); break;
    }
    // Checked after the arithmetic, so any request that ends at a size of 0, absolute, relative or
    // by percentage, is refused.
    if (out.ok() && role == Role::Size && out.sectors == 0) out.error = "the size would be nothing";
    return out;
}

}  // namespace

RequestParse parseSizeRequest(std::string_view text) { return parseRequest(text, Role::Size); }

RequestParse parseStartRequest(std::string_view text) { return parseRequest(text, Role::Start); }

ResolvedSectors resolveSize(const PlacementRequest& request, std::uint64_t presentSize) {
    return resolve(request, presentSize, Role::Size);
}

ResolvedSectors resolveStart(const PlacementRequest& request, std::uint64_t presentStart) {
    return resolve(request, presentStart, Role::Start);
}
