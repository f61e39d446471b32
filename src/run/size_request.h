// The sizes and starts a partition is asked for on the command line, read
// from their text into 512-byte sectors. Nothing here knows a disk: the
// rounding to a disk's unit and the partition's limits come later, where
// the placement is made.
//
// The grammar (case does not matter; blanks around the whole and between
// the number and its unit are allowed):
//
//   SIZE  = "min" | "max" | [ "+" | "-" ] AMOUNT | ( "+" | "-" ) PERCENT
//   START = "min" | "max" | [ "+" | "-" ] AMOUNT
//   AMOUNT  = DIGITS UNIT | DIGITS "." DIGITS SCALED
//   PERCENT = DIGITS [ "." DIGITS ] "%"
//   UNIT    = "s" (sectors) | "B" (bytes) | SCALED
//   SCALED  = "K" | "KiB" | "M" | "MiB" | "G" | "GiB" | "T" | "TiB"  (powers of 1024)
//
// A signed amount is relative: to the present size for a SIZE, to the
// present start for a START. A percentage is of the present size, and is
// always relative: an unsigned one could as well mean a share of the disk.
// A start takes none (of what would it be?).
//
// Refused: a number without a unit (sectors for one tool are bytes or MB
// for another), "KB", "MB", "GB" and "TB" (1000 or 1024?), a fraction of
// sectors or bytes, more than 9 decimals that count, an absolute size below
// one sector, anything that leaves 64 bits.
//
// A fraction can fall between two sectors; the amount is then taken the
// way the placement rounds anyway, so that rounding twice never differs
// from rounding the exact value once: a size to the sector below (a
// shrinking amount to the sector above, which leaves the size below), a
// start to the nearest sector, half-way upward.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class RequestKind : std::uint8_t {
    Keep,   // nothing asked: the present value
    Least,  // "min": what the partition's limits allow at the least
    Most,   // "max"
    At,
    Plus,
    Minus,
};

struct PlacementRequest {
    RequestKind kind = RequestKind::Keep;
    // At, Plus and Minus of an amount: in sectors, rounded as above.
    std::uint64_t sectors = 0;
    // Plus and Minus of a percentage: percentScaled / 10^percentDecimals
    // percent of the present size.
    bool percent = false;
    std::uint64_t percentScaled = 0;
    std::uint8_t percentDecimals = 0;
};

struct RequestParse {
    PlacementRequest request;
    std::string error;  // empty when the text was taken; else says why, quoting it
    bool ok() const { return error.empty(); }
};

RequestParse parseSizeRequest(std::string_view text);
RequestParse parseStartRequest(std::string_view text);

struct ResolvedSectors {
    std::uint64_t sectors = 0;
    std::string error;
    bool ok() const { return error.empty(); }
};

// Keep, At, Plus and Minus against the present value. Refused: a size of
// nothing, a size or start below zero, beyond 64 bits. "min" and "max" are
// the partition's limits, which only the placement knows: refused here.
ResolvedSectors resolveSize(const PlacementRequest& request, std::uint64_t presentSize);
ResolvedSectors resolveStart(const PlacementRequest& request, std::uint64_t presentStart);
