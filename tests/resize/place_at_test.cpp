// Placements asked for by a start and a size, on hand-built disks of 100
// cylinders of 16 x 63 sectors (and one in MiB units): the rounding to
// the unit, the editor's limits and refusals, and that every placement the
// editor's keys reach is what placeAt gives for its sectors.
#include "resize/place_at.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/model_builder.h"

namespace {

// Sectors in one cylinder of the builder's disk, 16 x 63 = 1008; every expected start and size in
// this file is a whole number of these, or of these less one track.
constexpr std::uint32_t kCylinder = 1008;
// One track of 63 sectors: the offset onCylinders gives by default, and the gap a logical
// partition's record keeps below the partition in the fixtures.
constexpr std::uint32_t kTrack = 63;
// Sectors in one MiB, which is also the cylinder size of the MiB-unit disks below.
constexpr std::uint32_t kMib = 2048;

// Places a type 0x06 primary in `slot` that ends on the last sector of cylinder `last` and starts
// `offset` sectors into cylinder `first`; the size shrinks by the offset so the end stays put.
// Example: 10-19 with offset 0 gives start 10080 and 10080 sectors, and with the default 63 it
// gives start 10143 and 10017 sectors.
Partition& onCylinders(ModelBuilder& model, int slot, std::uint32_t first, std::uint32_t last,
                       std::uint32_t offset = kTrack) {
    return model.primary(slot, 0x06, first * kCylinder + offset, (last + 1 - first) * kCylinder - offset);
}

// nullptr: keep.
PlacementRequest requestOf(const char* text, RequestParse (*parse)(std::string_view)) {
    if (text == nullptr) return {};
    const RequestParse parsed = parse(text);
    EXPECT_TRUE(parsed.ok()) << parsed.error;
    return parsed.request;
}

// Runs the real parsers on both texts, so each table row exercises parsing, rounding and limits
// together; minSize and maxSize are in sectors.
PlacedAt ask(Partition& p, const char* start, const char* size, std::uint32_t minSize, std::uint32_t maxSize) {
    return placeAt(p, requestOf(start, parseStartRequest), requestOf(size, parseSizeRequest), minSize, maxSize);
}

// Writes a count in the sector suffix the parsers read, so 5040 becomes "5040s", one exact sector
// count with no unit rounding on input.
std::string sectors(std::uint64_t count) { return std::to_string(count) + "s"; }

// One row of the kMiddle table; the expected cylinders are only checked when the refusal is None.
struct Case {
    const char* name;
    const char* start;
    const char* size;
    std::uint32_t minSize;  // 0: three cylinders
    std::uint32_t wantFirst, wantLast;  // cylinders
    // None means the placement must succeed; any other value is the refusal placeAt must return.
    PlacementRefusal refusal = PlacementRefusal::None;
    // Whether placeAt must report that the rounded size was lifted back up to the minimum.
    bool raised = false;
};

// Neighbours at cylinders 0-4 and 40-49, the partition at 10-19 on its
// boundary; three cylinders at the least, thirty at the most.
const Case kMiddle[] = {
    {"KeepsBoth", nullptr, nullptr, 0, 10, 19},
    {"SizeDownToWholeCylinders", nullptr, "15624s", 0, 10, 24},  // 15.5 cylinders
    {"SizeInMib", nullptr, "10MiB", 0, 10, 29},                  // 20.3 cylinders
    {"SizeRelative", nullptr, "-50%", 0, 10, 14},
    {"SizeRelativeByNothing", nullptr, "+0%", 0, 10, 19},
    {"SizeMin", nullptr, "min", 0, 10, 12},
    {"SizeMax", nullptr, "max", 0, 10, 39},
    {"StartMin", "min", nullptr, 0, 5, 14},
    {"StartMax", "max", nullptr, 0, 30, 39},
    {"StartJustBelowHalfWayGoesDown", "5543s", nullptr, 0, 5, 14},
    {"StartHalfWayGoesUp", "5544s", nullptr, 0, 6, 15},
    {"StartRelative", "-3024s", nullptr, 0, 7, 16},
    {"LowestAndLargest", "min", "max", 0, 5, 34},
    {"HighestAndLargest", "max", "max", 0, 10, 39},
    {"HighestAndSmallest", "max", "min", 0, 37, 39},
    {"BothGiven", "20160s", "5040s", 0, 20, 24},
    // Rounded down below the smallest size that holds the data: up again.
    {"SizeRaisedToTheMinimum", nullptr, "3500s", 3 * kCylinder + 1, 10, 13, PlacementRefusal::None, true},
    {"RaisedIntoTheNextPartition", "37296s", "3500s", 3 * kCylinder + 1, 0, 0, PlacementRefusal::NoRoomForData},
    {"BelowTheSmallest", nullptr, "2000s", 0, 0, 0, PlacementRefusal::BelowMinimum},
    {"AboveTheLargest", nullptr, "31248s", 0, 0, 0, PlacementRefusal::TooLarge},
    {"Huge", nullptr, "1000TiB", 0, 0, 0, PlacementRefusal::TooLarge},
    {"OverThePartitionBefore", "0s", nullptr, 0, 0, 0, PlacementRefusal::Overlap},
    {"OverThePartitionAfter", "20160s", "25200s", 0, 0, 0, PlacementRefusal::Overlap},
    {"BeyondTheDisk", "1TiB", nullptr, 0, 0, 0, PlacementRefusal::Overlap},
    {"StartBeyondTheLastCylinder", "99792s", "min", 0, 0, 0, PlacementRefusal::Overlap},
    {"SizeBelowNothing", nullptr, "-200%", 0, 0, 0, PlacementRefusal::BadRequest},
    {"StartBeforeTheDisk", "-1GiB", nullptr, 0, 0, 0, PlacementRefusal::BadRequest},
};

// Lets gtest name a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Every row starts from the same three partitions, built fresh for each parameter, so no row sees
// another's changes.
class PlacedMiddle : public ::testing::TestWithParam<Case> {
protected:
    PlacedMiddle() {
        onCylinders(model, 0, 0, 4);
        edited = &onCylinders(model, 1, 10, 19, 0);
        onCylinders(model, 2, 40, 49, 0);
        edited->resizable = 1;
    }
    ModelBuilder model;
    Partition* edited = nullptr;
};

TEST_P(PlacedMiddle, RoundsToCylindersWithinTheLimits) {
    const Case& c = GetParam();
    // A zero in the row stands for three cylinders, which keeps most rows short; only the raising
    // rows need one sector more.
    const std::uint32_t minSize = c.minSize != 0 ? c.minSize : 3 * kCylinder;
    const PlacedAt placed = ask(*edited, c.start, c.size, minSize, 30 * kCylinder);
    // Asserted first, so a wrong refusal does not also report meaningless cylinder mismatches.
    ASSERT_EQ(placed.refusal, c.refusal) << placed.reason;
    if (!placed.placed()) {
        // Every refusal must come with a reason text for the user.
        EXPECT_FALSE(placed.reason.empty());
        return;
    }
    EXPECT_EQ(placed.startUnit, c.wantFirst);
    EXPECT_EQ(placed.endUnit, c.wantLast);
    // The middle partition starts on its boundary, so its start is exactly its first cylinder
    // times 1008.
    EXPECT_EQ(placed.start, c.wantFirst * kCylinder) << "on the boundary";
    EXPECT_EQ(placed.sectors, (c.wantLast + 1 - c.wantFirst) * kCylinder);
    EXPECT_EQ(placed.unitSectors, kCylinder);
    // A CHS disk is placed in cylinders, not in MiB units, and no extended partition is involved.
    EXPECT_FALSE(placed.mibUnits);
    EXPECT_FALSE(placed.hasExtended);
    EXPECT_EQ(placed.raisedToMinimum, c.raised);
}

// Names each instance after its row, so failures read as, for example,
// Table/PlacedMiddle.SizeMin/...
INSTANTIATE_TEST_SUITE_P(Table, PlacedMiddle, ::testing::ValuesIn(kMiddle),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the first neighbour is built here, so the partition may grow up to the 30-cylinder maximum
// but no further.
TEST(PlaceAt, RefusalsCarryTheEditorsReasons) {
    ModelBuilder model;
    onCylinders(model, 0, 0, 4);
    Partition& p = onCylinders(model, 1, 10, 19, 0);
    p.resizable = 1;
    EXPECT_EQ(ask(p, "0s", nullptr, kCylinder, 30 * kCylinder).reason,
              "This placement would overlap another partition or its table, or leave the disk.");
    // 31MiB is 63488 sectors, about 63 cylinders, over the 30-cylinder maximum.
    EXPECT_EQ(ask(p, nullptr, "31MiB", kCylinder, 30 * kCylinder).reason,
              "This placement is larger than the partition's file system can address.");
    // The minimum in the unit sizes are rounded to.
    EXPECT_EQ(ask(p, nullptr, "1MiB", 3000, 30 * kCylinder).reason,
              "The data in this partition needs at least 3000 sectors (3 cylinders).");
    // 147 sectors are less than a cylinder, yet the reason states them as one whole cylinder.
    EXPECT_EQ(ask(p, nullptr, "100s", 147, 30 * kCylinder).reason,
              "The data in this partition needs at least 147 sectors (1 cylinder).");
    // -2GiB from the present size would go below zero sectors, a bad request rather than a size
    // under the minimum.
    EXPECT_EQ(ask(p, nullptr, "-2GiB", kCylinder, 30 * kCylinder).reason,
              "The size asked for is refused: the size would be below nothing.");
}

// A logical partition in cylinders 30-39 of an extended partition 20-59,
// its record one track before it; a primary in 0-9.
struct PlacedLogical : ::testing::Test {
    // The extended partition covers cylinders 20-59 exactly; the logical partition's record sits
    // at the start of cylinder 30 and the partition one track after it.
    PlacedLogical() {
        onCylinders(model, 0, 0, 9);
        extended = &model.primary(1, 0x05, 20 * kCylinder, 40 * kCylinder);
        logical = &model.logical(*extended, 30 * kCylinder, 0x06, 30 * kCylinder + kTrack, 10 * kCylinder - kTrack);
        logical->resizable = 1;
    }
    // Limits of one to forty cylinders, so "max" is bounded by the disk's end rather than by the
    // limit.
    PlacedAt ask(const char* start, const char* size) {
        return ::ask(*logical, start, size, kCylinder, 40 * kCylinder);
    }
    ModelBuilder model;
    Partition* extended = nullptr;
    Partition* logical = nullptr;
};

// Worked rows: +20160s is twenty more cylinders, 30-59, still inside the extended partition;
// +30240s gives 30-69, so the extended end moves to 69. "min" moves the partition to cylinder 10,
// right after the primary's 0-9, and the extended start follows to 10. "max" ends at the disk's
// last cylinder, 99.
TEST_F(PlacedLogical, TheExtendedBoundsFollowThePartition) {
    const struct {
        const char* name;
        const char* start;
        const char* size;
        std::uint32_t first, last, extFirst, extLast;  // cylinders
    } cases[] = {
        {"kept", nullptr, nullptr, 30, 39, 20, 59},
        {"down to the primary: the start follows", "min", nullptr, 10, 19, 10, 59},
        {"grown within", nullptr, "+20160s", 30, 59, 20, 59},
        {"grown past the end: the end follows", nullptr, "+30240s", 30, 69, 20, 69},
        {"to the disk's end", "max", nullptr, 90, 99, 20, 99},
        {"largest", nullptr, "max", 30, 69, 20, 69},
    };
    // Each row asks from the unchanged model, which the checks at the end confirm placeAt never
    // alters.
    for (const auto& c : cases) {
        const PlacedAt placed = ask(c.start, c.size);
        ASSERT_TRUE(placed.placed()) << c.name << ": " << placed.reason;
        EXPECT_EQ(placed.startUnit, c.first) << c.name;
        EXPECT_EQ(placed.endUnit, c.last) << c.name;
        EXPECT_EQ(placed.start, c.first * kCylinder + kTrack) << c.name << ": one track in, after its record";
        // The size is whole cylinders less the track that holds the record.
        EXPECT_EQ(placed.sectors, (c.last + 1 - c.first) * kCylinder - kTrack) << c.name;
        ASSERT_TRUE(placed.hasExtended);
        EXPECT_EQ(placed.extStart, c.extFirst * kCylinder) << c.name;
        EXPECT_EQ(placed.extEnd, (c.extLast + 1) * kCylinder - 1) << c.name;
    }
    // placeAt only computes; the partition and its extended partition keep their sectors after
    // every row.
    EXPECT_EQ(logical->start.lba, 30 * kCylinder + kTrack) << "the model is left as it was";
    EXPECT_EQ(logical->sectorCount, 10 * kCylinder - kTrack);
    EXPECT_EQ(extended->start.lba, 20 * kCylinder);
    EXPECT_EQ(extended->sectorCount, 40 * kCylinder);
}

// 9135 is 9 x 1008 + 63, one track into cylinder 9; 10143 is the same offset in cylinder 10, the
// first cylinder the primary leaves free.
TEST_F(PlacedLogical, ItsRecordMayNotLandInThePrimary) {
    // Cylinder 9 is the primary's: the record, a track below, would be in it.
    EXPECT_EQ(ask("9135s", nullptr).refusal, PlacementRefusal::Overlap);
    EXPECT_EQ(ask("10143s", nullptr).startUnit, 10u);
}

TEST_F(PlacedLogical, TheExtendedPartitionItselfIsNotPlaced) {
    // Asking for any placement of the extended partition itself is refused, whatever the limits.
    EXPECT_EQ(::ask(*extended, "min", nullptr, 0, 0).refusal, PlacementRefusal::NotPlaceable);
}

TEST_F(PlacedLogical, NorALogicalOutsideTheFirstSlot) {
    // Moves the logical entry into the second slot of its table, the position this test names as
    // outside the first slot.
    logical->table->entries[1] = std::move(logical->table->entries[0]);
    EXPECT_EQ(ask(nullptr, "max").refusal, PlacementRefusal::NotOnMap);
}

// A disk in MiB units, 100 MiB: a partition at 4-13 MiB, another at 50-59.
struct PlacedOnMibDisk : ::testing::Test {
    // 64 heads of 32 sectors make a 2048-sector cylinder, and with chsValid cleared the placement
    // works in MiB over 100 MiB of total sectors.
    PlacedOnMibDisk() {
        Disk& disk = model.disk();
        disk.heads = 64;
        disk.sectorsPerTrack = 32;
        disk.trackSectors = 32;
        disk.cylinderSectors = kMib;
        disk.chsValid = 0;
        disk.totalSectors = 100 * kMib;
        first = &model.primary(0, 0x06, 4 * kMib, 10 * kMib);
        model.primary(1, 0x06, 50 * kMib, 10 * kMib);
        first->resizable = 1;
    }
    // Limits of 1 to 40 MiB.
    PlacedAt ask(const char* start, const char* size) { return ::ask(*first, start, size, kMib, 40 * kMib); }
    ModelBuilder model;
    Partition* first = nullptr;
};

// The first MiB is the table's: the editor's start in it is sector 2048,
// where the next MiB begins, so what asks for less lands there.
TEST_F(PlacedOnMibDisk, NothingStartsBelowTheFirstMib) {
    // Worked rows: 1023s is just under half a MiB and would round to MiB 0, and -4MiB from the
    // start at 4 MiB also reaches 0, yet both land at MiB 1. 1.4MiB goes down to 1 and 1.5MiB up
    // to 2.
    const struct {
        const char* start;
        std::uint32_t wantStart;
    } cases[] = {
        {"0s", kMib}, {"1023s", kMib}, {"1MiB", kMib}, {"min", kMib}, {"-3MiB", kMib}, {"-4MiB", kMib},
        {"1.4MiB", kMib}, {"1.5MiB", 2 * kMib},  // half-way: up
        {"3MiB", 3 * kMib},
    };
    for (const auto& c : cases) {
        const PlacedAt placed = ask(c.start, nullptr);
        ASSERT_TRUE(placed.placed()) << c.start << ": " << placed.reason;
        EXPECT_EQ(placed.start, c.wantStart) << c.start;
        EXPECT_EQ(placed.startUnit, c.wantStart / kMib) << c.start;
    }
}

TEST_F(PlacedOnMibDisk, SizesGoDownToWholeMib) {
    // 20.7MiB goes down to 20 whole MiB, so MiBs 4-23 from the unchanged start.
    const PlacedAt placed = ask(nullptr, "20.7MiB");
    ASSERT_TRUE(placed.placed()) << placed.reason;
    EXPECT_TRUE(placed.mibUnits);
    EXPECT_EQ(placed.unitSectors, kMib);
    EXPECT_EQ(placed.start, 4 * kMib);
    EXPECT_EQ(placed.sectors, 20 * kMib);
    EXPECT_EQ(placed.startUnit, 4u);
    EXPECT_EQ(placed.endUnit, 23u);
    // 1.5GiB is 1536 MiB, far over the 40 MiB maximum.
    EXPECT_EQ(ask(nullptr, "1.5GiB").refusal, PlacementRefusal::TooLarge);
    // On this disk the minimum reason is given in MiB, the unit sizes are rounded to here.
    EXPECT_EQ(ask(nullptr, "1000s").reason, "The data in this partition needs at least 2048 sectors (1 MiB).");
}

// A partition that may only be moved: its limits are its own size.
TEST(PlaceAt, APartitionThatMayOnlyBeMovedKeepsItsSize) {
    // The partition starts 500 sectors into cylinder 10, so its own size, 10080 - 500 = 9580
    // sectors, is not a whole number of cylinders, and it is left unresizable.
    ModelBuilder model;
    Partition& p = onCylinders(model, 0, 10, 19, 500);
    const std::uint32_t own = p.sectorCount;
    const struct {
        const char* start;
        const char* size;
        PlacementRefusal refusal;
    } cases[] = {
        {"5MiB", nullptr, PlacementRefusal::None},
        {"5MiB", "+0s", PlacementRefusal::None},
        {"min", "9580s", PlacementRefusal::None},  // its own size, given
        {nullptr, "max", PlacementRefusal::CannotResize},
        {nullptr, "+1s", PlacementRefusal::CannotResize},
        {nullptr, "min", PlacementRefusal::CannotResize},
    };
    for (const auto& c : cases) {
        // Both limits are its own size; any request that would change the size is refused as
        // CannotResize, and only moves succeed.
        const PlacedAt placed = ask(p, c.start, c.size, own, own);
        EXPECT_EQ(placed.refusal, c.refusal) << (c.start != nullptr ? c.start : "kept") << " "
                                             << (c.size != nullptr ? c.size : "kept") << ": " << placed.reason;
        if (placed.placed()) {
            // A moved partition keeps its odd 9580 sectors rather than being rounded to whole
            // cylinders.
            EXPECT_EQ(placed.sectors, own) << (c.start != nullptr ? c.start : "kept");
        }
    }
    // Even when marked resizable, equal limits leave only one size, so growing is still refused.
    p.resizable = 1;
    EXPECT_EQ(ask(p, nullptr, "max", own, own).refusal, PlacementRefusal::CannotResize)
        << "limits that allow one size allow no resizing";
}

// --- what the keys reach ---------------------------------------------------------------

struct KeyRun {
    // The run's name, used as the instance name.
    const char* name;
    int disk;  // which of the disks below
    // Pairs of a mode and the keys pressed in it, taken in order; each pair sets the mode before
    // its keys.
    std::vector<std::pair<EditMode, std::vector<std::uint8_t>>> keys;
};

// 0: the middle partition; 1: the logical one; 2: logical B with records a
// cylinder below; 3: the disk in MiB units; 4: an unresizable primary with
// its start 500 sectors into cylinder 10 and a minimum of its own size.
struct Scene {
    ModelBuilder model;
    Partition* edited = nullptr;
    // One cylinder at the least and forty at the most unless a scene sets others.
    std::uint32_t minSize = kCylinder;
    std::uint32_t maxSize = 40 * kCylinder;

    explicit Scene(int which) {
        switch (which) {
            case 0:
                onCylinders(model, 0, 0, 4);
                edited = &onCylinders(model, 1, 10, 19, 0);
                onCylinders(model, 2, 40, 49, 0);
                // One sector over three cylinders, so the editor's minimum-size correction has to
                // add a whole cylinder.
                minSize = 3 * kCylinder + 1;
                break;
            case 1: {
                onCylinders(model, 0, 0, 9);
                // An extended partition over cylinders 20-59 holding one logical partition in
                // 30-39.
                Partition& x = model.primary(1, 0x05, 20 * kCylinder, 40 * kCylinder);
                edited = &model.logical(x, 30 * kCylinder, 0x06, 30 * kCylinder + kTrack, 10 * kCylinder - kTrack);
                break;
            }
            case 2: {
                onCylinders(model, 0, 0, 9);
                // An extended partition over 20-79: logical A in 21-34 with its record in 20, and
                // via a link, logical B in 41-59 with its record in 40; B is edited.
                Partition& x = model.primary(1, 0x05, 20 * kCylinder, 60 * kCylinder);
                model.logical(x, 20 * kCylinder, 0x06, 21 * kCylinder, 14 * kCylinder);
                Partition& link = model.link(40 * kCylinder, 20 * kCylinder);
                edited = &model.logical(link, 40 * kCylinder, 0x06, 41 * kCylinder, 19 * kCylinder);
                break;
            }
            case 3: {
                Disk& disk = model.disk();
                disk.heads = 64;
                disk.sectorsPerTrack = disk.trackSectors = 32;
                disk.cylinderSectors = kMib;
                disk.chsValid = 0;
                disk.totalSectors = 100 * kMib;
                edited = &model.primary(0, 0x06, 4 * kMib, 10 * kMib);
                model.primary(1, 0x06, 50 * kMib, 10 * kMib);
                // Limits of 3 to 40 MiB on the MiB disk.
                minSize = 3 * kMib;
                maxSize = 40 * kMib;
                break;
            }
            default:
                edited = &onCylinders(model, 0, 10, 19, 500);
                // Its own size as both limits; the return skips the resizable flag, so this
                // partition stays unresizable.
                minSize = maxSize = edited->sectorCount;
                return;
        }
        edited->resizable = 1;
    }
};

const KeyRun kKeyRuns[] = {
    {"MiddleMovedDown", 0, {{ModeMove, {EditorHome}}}},
    {"MiddleMovedUp", 0, {{ModeMove, {EditorEnd}}}},
    {"MiddleGrown", 0, {{ModeResize, {EditorEnd}}}},
    {"MiddleAtItsSmallest", 0, {{ModeResize, {EditorHome}}}},
    {"MiddleShrunkAndMoved", 0, {{ModeResize, {EditorPageUp, EditorLeft}}, {ModeMove, {EditorPageDown}}}},
    {"LogicalMovedDown", 1, {{ModeMove, {EditorHome}}}},
    {"LogicalMovedToTheEnd", 1, {{ModeMove, {EditorEnd}}}},
    {"LogicalGrownPastTheExtendedEnd", 1, {{ModeResize, {EditorPageDown, EditorPageDown, EditorRight}}}},
    {"LogicalShrunkAndMoved", 1, {{ModeResize, {EditorHome}}, {ModeMove, {EditorLeft, EditorLeft}}}},
    {"RecordBelowMovedDown", 2, {{ModeMove, {EditorHome}}}},
    {"RecordBelowGrown", 2, {{ModeResize, {EditorEnd}}}},
    {"MibMovedDown", 3, {{ModeMove, {EditorHome}}}},
    {"MibGrown", 3, {{ModeResize, {EditorEnd}}}},
    {"MibAtItsSmallest", 3, {{ModeResize, {EditorHome}}}},
    {"UnresizableMovedDown", 4, {{ModeMove, {EditorLeft, EditorLeft}}}},
    {"UnresizableAsLowAsItGoes", 4, {{ModeMove, {EditorHome}}}},
    {"UnresizableMovedUp", 4, {{ModeMove, {EditorPageDown}}}},
};

void PrintTo(const KeyRun& run, std::ostream* out) { *out << run.name; }

class WhatTheKeysReach : public ::testing::TestWithParam<KeyRun> {};

// Drives the editor with keys, then hands its resulting start and size to placeAt as exact sector
// counts; placeAt must reproduce the same sectors, the same cylinder or MiB units on the map, and
// the same extended bounds.
TEST_P(WhatTheKeysReach, PlaceAtGivesForTheSameSectors) {
    const KeyRun& run = GetParam();
    Scene scene(run.disk);
    PlacementEditor editor;
    ASSERT_EQ(setupEditor(editor, *scene.edited, scene.minSize, scene.maxSize), EditorSetup::Ready);
    for (const auto& [mode, keys] : run.keys) {
        editor.mode = mode;
        for (const std::uint8_t key : keys) applyEditorKey(editor, key);
    }
    // Only a sound end state is compared, since the editor would refuse any other at confirmation.
    ASSERT_TRUE(placementSound(editor));
    const std::string start = sectors(editor.startSector);
    const std::string size = sectors(editor.endSector - editor.startSector + 1);
    // Sizes are inclusive of both ends: start 10080 to end 20159 is 10080 sectors.
    const PlacedAt placed = ask(*scene.edited, start.c_str(), size.c_str(), scene.minSize, scene.maxSize);
    ASSERT_TRUE(placed.placed()) << placed.reason;
    EXPECT_EQ(placed.start, editor.startSector);
    EXPECT_EQ(placed.sectors, editor.endSector - editor.startSector + 1);
    EXPECT_EQ(placed.startUnit, editor.entry->startCylinder);
    EXPECT_EQ(placed.endUnit, editor.entry->endCylinder);
    EXPECT_EQ(placed.hasExtended, editor.hasExtended);
    if (editor.hasExtended) {
        EXPECT_EQ(placed.extStart, editedExtStartSector(editor));
        EXPECT_EQ(placed.extEnd, editedExtEndSector(editor));
    }
    // setupEditor fills editor.mapList, and this test frees it itself.
    freeMapEntries(editor.mapList);
}

INSTANTIATE_TEST_SUITE_P(Table, WhatTheKeysReach, ::testing::ValuesIn(kKeyRuns),
                         [](const auto& info) { return std::string(info.param.name); });

// The keywords are where the editor's Home and End stop. The smallest size
// is one cylinder less than Home's where the minimum-size correction adds
// more than it needs (a logical partition one track into its cylinder):
// Left reaches it.
TEST(PlaceAt, MinAndMaxAreWhereHomeAndEndStop) {
    const struct {
        const char* start;
        const char* size;
        EditMode mode;
        std::vector<std::uint8_t> keys;
    } cases[] = {
        {"min", nullptr, ModeMove, {EditorHome}},
        {"max", nullptr, ModeMove, {EditorEnd}},
        {nullptr, "max", ModeResize, {EditorEnd}},
        {nullptr, "min", ModeResize, {EditorHome, EditorLeft}},
    };
    // Every scene from 0 to 4, each built afresh for every keyword so the editor and placeAt start
    // from the same model.
    for (int which : {0, 1, 2, 3, 4}) {
        for (const auto& c : cases) {
            if (which == 4 && c.size != nullptr) continue;  // it cannot be resized
            const std::string name = std::to_string(which) + " " + (c.start != nullptr ? c.start : c.size);
            Scene scene(which);
            PlacementEditor editor;
            ASSERT_EQ(setupEditor(editor, *scene.edited, scene.minSize, scene.maxSize), EditorSetup::Ready);
            editor.mode = c.mode;
            for (const std::uint8_t key : c.keys) applyEditorKey(editor, key);
            // The keyword is asked of the untouched model while the keys drive the editor; both
            // must end on the same start and size.
            const PlacedAt placed = ask(*scene.edited, c.start, c.size, scene.minSize, scene.maxSize);
            ASSERT_TRUE(placed.placed()) << name << ": " << placed.reason;
            EXPECT_EQ(placed.start, editor.startSector) << name;
            EXPECT_EQ(placed.sectors, editor.endSector - editor.startSector + 1) << name;
            freeMapEntries(editor.mapList);
        }
    }
}

}  // namespace
