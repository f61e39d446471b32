// The placement editor's keys and limits on hand-built disks of 100
// cylinders of 16 x 63 sectors, and the text map's cells.
#include "resize/placement_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resize/disk_map.h"
#include "support/model_builder.h"

namespace {

// One cylinder of the builder's 16 x 63 disk, 1008 sectors.
constexpr std::uint32_t kCylinder = 1008;
// One track, the default offset onCylinders starts a partition with.
constexpr std::uint32_t kTrack = 63;

// Places a type 0x06 primary ending on the last sector of cylinder `last`, starting `offset`
// sectors into cylinder `first`, with the size cut by the offset.
Partition& onCylinders(ModelBuilder& model, int slot, std::uint32_t first, std::uint32_t last,
                       std::uint32_t offset = kTrack) {
    return model.primary(slot, 0x06, first * kCylinder + offset, (last + 1 - first) * kCylinder - offset);
}

// Owns one PlacementEditor and frees the map entries setupEditor put in its mapList when it goes
// out of scope; start and end read the edited map entry's cylinders.
struct Editor {
    PlacementEditor editor;
    ~Editor() { freeMapEntries(editor.mapList); }
    std::uint32_t start() const { return editor.entry->startCylinder; }
    std::uint32_t end() const { return editor.entry->endCylinder; }
    // Presses the keys one after another, each acting on the state the previous one left.
    void keys(const std::vector<std::uint8_t>& codes) {
        for (const std::uint8_t code : codes) applyEditorKey(editor, code);
    }
};

// Neighbours at cylinders 0-4 and 40-49: lo 5, hi 39, a big step of 2.
struct MiddlePartition : ::testing::Test {
    MiddlePartition() {
        onCylinders(model, 0, 0, 4);
        edited = &onCylinders(model, 1, 10, 19, 0);
        onCylinders(model, 2, 40, 49, 0);
        edited->resizable = 1;
    }
    // Limits are given in cylinders and passed on in sectors; the defaults are three to thirty.
    void setUp(std::uint32_t minCylinders = 3, std::uint32_t maxCylinders = 30) {
        ASSERT_EQ(setupEditor(e.editor, *edited, minCylinders * kCylinder, maxCylinders * kCylinder),
                  EditorSetup::Ready);
    }
    ModelBuilder model;
    Partition* edited = nullptr;
    Editor e;
};

// The editor opens in resizing mode with the partition's present sectors, start 10080 and end
// 20159.
TEST_F(MiddlePartition, LimitsComeFromTheNeighbours) {
    setUp();
    EXPECT_EQ(e.editor.lowCylinder, 5u);
    EXPECT_EQ(e.editor.highCylinder, 39u);
    EXPECT_EQ(e.editor.bigStep, 2u);
    EXPECT_EQ(e.editor.mode, ModeResize);
    EXPECT_EQ(e.editor.startSector, 10 * kCylinder);
    EXPECT_EQ(e.editor.endSector, 20 * kCylinder - 1);
}

// A placement the editor cannot make sound is refused at the confirmation
// with the reason it has: here the present one, 10 cylinders between
// neighbours 30 cylinders apart.
TEST_F(MiddlePartition, RefusalsNameTheirReason) {
    struct {
        std::uint32_t minCylinders, maxCylinders;
        PlacementFault fault;
    } const cases[] = {
        // The minimum-size correction runs into the next partition.
        {35, 60, PlacementFault::NoRoomForData},
        {3, 5, PlacementFault::TooLarge},
    };
    // Worked rows: with a minimum of 35 cylinders the partition at 10 would have to reach 44, past
    // the neighbour at 40; with a maximum of 5 cylinders the present 10 are already too large.
    for (const auto& c : cases) {
        Editor fresh;
        ASSERT_EQ(setupEditor(fresh.editor, *edited, c.minCylinders * kCylinder, c.maxCylinders * kCylinder),
                  EditorSetup::Ready);
        EXPECT_FALSE(placementSound(fresh.editor));
        EXPECT_EQ(placementFault(fresh.editor), c.fault) << c.minCylinders << " " << c.maxCylinders;
    }
}

// One key row: the mode and cylinders written into the editor before the keys, and the cylinders
// expected after them.
struct KeyCase {
    const char* name;
    EditMode mode;
    std::uint32_t start, end;  // before
    std::vector<std::uint8_t> keys;
    std::uint32_t wantStart, wantEnd;
};

const KeyCase kKeyCases[] = {
    {"LeftMoves", ModeMove, 10, 19, {EditorLeft}, 9, 18},
    {"CapitalKActsAsLeft", ModeMove, 10, 19, {'K'}, 9, 18},
    {"LeftStopsAtLo", ModeMove, 5, 14, {EditorLeft}, 5, 14},
    {"RightStopsAtHi", ModeMove, 30, 39, {EditorRight}, 30, 39},
    {"PageUpAboveLoPlusBigMovesByBig", ModeMove, 8, 17, {EditorPageUp}, 6, 15},
    {"PageUpAtLoPlusBigJumpsToLo", ModeMove, 7, 16, {EditorPageUp}, 5, 14},
    {"CtrlLeftIsPageUp", ModeMove, 8, 17, {EditorCtrlLeft}, 6, 15},
    {"PageDownNearHiJumpsToHi", ModeMove, 28, 37, {EditorPageDown}, 30, 39},
    {"HomeAndEndInMoving", ModeMove, 10, 19, {EditorEnd, EditorHome}, 5, 14},
    {"HomeShrinksToTheSmallest", ModeResize, 10, 19, {EditorHome}, 10, 12},
    {"EndGrowsToTheLargest", ModeResize, 6, 9, {EditorEnd}, 6, 35},
    {"EndStopsAtHi", ModeResize, 10, 19, {EditorEnd}, 10, 39},
    {"LeftNeverBelowTheSmallest", ModeResize, 10, 12, {EditorLeft}, 10, 12},
    {"ResizingLeavesTheStart", ModeResize, 10, 19, {EditorPageUp, EditorRight}, 10, 18},
};

class EditorKeys : public MiddlePartition, public ::testing::WithParamInterface<KeyCase> {};

// Writes the start and end cylinders straight into the map entry, so each row begins where it
// says, not where the partition lies.
TEST_P(EditorKeys, MoveTheBoundsWithinTheLimits) {
    const KeyCase& c = GetParam();
    setUp();
    e.editor.mode = c.mode;
    e.editor.entry->startCylinder = c.start;
    e.editor.entry->endCylinder = c.end;
    e.keys(c.keys);
    EXPECT_EQ(e.start(), c.wantStart);
    EXPECT_EQ(e.end(), c.wantEnd);
}

INSTANTIATE_TEST_SUITE_P(Table, EditorKeys, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Alone on its disk, the resizable partition is set on cylinder 10's boundary even though it
// started 500 sectors in; moved to cylinder 0, it begins one track in, at sector 63.
TEST_F(MiddlePartition, AResizablePrimaryStartsOnItsCylinderOrOneTrackIntoCylinderZero) {
    ModelBuilder lone(0x81);
    Partition& p = onCylinders(lone, 0, 10, 19, 500);
    p.resizable = 1;
    Editor single;
    ASSERT_EQ(setupEditor(single.editor, p, kCylinder, 50 * kCylinder), EditorSetup::Ready);
    EXPECT_EQ(single.editor.startSector, 10 * kCylinder) << "on the boundary, whatever its offset was";
    single.editor.mode = ModeMove;
    single.keys({EditorHome});
    EXPECT_EQ(single.start(), 0u);
    EXPECT_EQ(single.editor.startSector, kTrack);
}

// Without the resizable flag the editor opens in moving mode, and a move keeps the 500-sector
// offset inside each cylinder.
TEST_F(MiddlePartition, AnUnresizablePrimaryKeepsItsOffsetAndNeverReachesCylinderZeroFromABoundary) {
    ModelBuilder lone(0x81);
    Partition& inside = onCylinders(lone, 0, 10, 19, 500);
    Editor keeps;
    // As the driver limits a partition it cannot resize: its own size.
    ASSERT_EQ(setupEditor(keeps.editor, inside, inside.sectorCount, inside.sectorCount), EditorSetup::Ready);
    EXPECT_EQ(keeps.editor.mode, ModeMove);
    keeps.keys({EditorLeft});
    EXPECT_EQ(keeps.editor.startSector, 9 * kCylinder + 500);
    // Cylinder 0 starts one track in, so the partition would grow there by
    // the difference: more than it may be. Home stops in cylinder 1.
    keeps.keys({EditorHome});
    EXPECT_EQ(keeps.editor.startSector, kCylinder + 500);

    // Here the partition sits on a boundary with equal limits of ten cylinders; cylinder 0 begins
    // one track in, which would change its size, so Home stops at cylinder 1 again.
    ModelBuilder other(0x82);
    Partition& boundary = onCylinders(other, 0, 10, 19, 0);
    Editor stops;
    ASSERT_EQ(setupEditor(stops.editor, boundary, 10 * kCylinder, 10 * kCylinder), EditorSetup::Ready);
    stops.keys({EditorHome});
    EXPECT_EQ(stops.start(), 1u);
}

// With no extended partition, Tab and Shift-Tab only switch between resizing and moving, and Space
// shows nothing.
TEST_F(MiddlePartition, ModeKeysWithoutAnExtendedPartition) {
    setUp();
    e.keys({EditorTab});
    EXPECT_EQ(e.editor.mode, ModeMove);
    e.keys({EditorTab});
    EXPECT_EQ(e.editor.mode, ModeResize);
    e.keys({EditorShiftTab});
    EXPECT_EQ(e.editor.mode, ModeMove);
    e.keys({EditorSpace});
    EXPECT_FALSE(e.editor.showExtended) << "no extended partition to show";
    // Cleared after setup, the flag is still read when Tab is pressed, so resizing is skipped and
    // moving stays.
    edited->resizable = 0;
    e.keys({EditorTab});
    EXPECT_EQ(e.editor.mode, ModeMove) << "Resizing is skipped";
}

TEST_F(MiddlePartition, AMinimumSizeCorrectionIntoTheNextPartitionIsRefused) {
    setUp(3, 30);
    e.editor.mode = ModeMove;
    e.keys({EditorEnd});  // 30-39 touches the next partition
    ASSERT_EQ(e.end(), 39u);
    // A minimum the ten cylinders miss by a sector: the correction would
    // end two cylinders further, in the next partition.
    e.editor.minSize = 10 * kCylinder + 1;
    // Moving down would place it at 29-38, which the new minimum can no longer fit there; the key
    // is refused and the old, sound placement stays.
    e.keys({EditorLeft});
    EXPECT_EQ(e.start(), 30u) << "kept where it was";
    EXPECT_EQ(e.end(), 39u);
    EXPECT_TRUE(placementSound(e.editor));
}

// A logical partition in cylinders 30-39 of an extended partition 20-59;
// its record one track before it.
struct LogicalPartition : ::testing::Test {
    // Setup is only expected, not asserted, since it runs in a constructor; limits of one to forty
    // cylinders.
    LogicalPartition() {
        onCylinders(model, 0, 0, 9);
        Partition& extended = model.primary(1, 0x05, 20 * kCylinder, 40 * kCylinder);
        logical = &model.logical(extended, 30 * kCylinder, 0x06, 30 * kCylinder + kTrack, 10 * kCylinder - kTrack);
        logical->resizable = 1;
        EXPECT_EQ(setupEditor(e.editor, *logical, kCylinder, 40 * kCylinder), EditorSetup::Ready);
    }
    ModelBuilder model;
    Partition* logical = nullptr;
    Editor e;
};

// extStart and extEnd are in cylinders. Home moves the partition to cylinder 10, right after the
// primary, and pulls the extended start down with it; End moves it to 90-99, the extended start
// returns to 20, and the extended end follows up to 99.
TEST_F(LogicalPartition, DragsTheExtendedStartAndLetsItReturn) {
    EXPECT_EQ(e.editor.extStart, 20u);
    e.editor.mode = ModeMove;
    e.keys({EditorHome});
    EXPECT_EQ(e.start(), 10u);
    EXPECT_EQ(e.editor.extStart, 10u) << "the extended start follows";
    EXPECT_EQ(e.editor.startSector, 10 * kCylinder + kTrack);
    e.keys({EditorEnd});
    EXPECT_EQ(e.editor.extStart, 20u) << "back where the user left it";
    EXPECT_EQ(e.editor.extEnd, 99u) << "and the end follows the partition up";
}

// Two Tabs from the opening resize mode reach the mode for the extended end; hiding the extended
// partition from there leaves the editor moving.
TEST_F(LogicalPartition, SpaceInTheHighEndModeGoesBackToMoving) {
    e.keys({EditorSpace});
    ASSERT_TRUE(e.editor.showExtended);
    e.keys({EditorTab, EditorTab});
    EXPECT_EQ(e.editor.mode, ModeExtHigh);
    e.keys({EditorSpace});
    EXPECT_FALSE(e.editor.showExtended);
    EXPECT_EQ(e.editor.mode, ModeMove);
}

// Records a whole cylinder below their partitions, as on disks laid out in
// MiB: a primary in 0-9, an extended partition 20-79, logical A in 21-34
// (record in 20) and logical B in 41-59 (record in 40).
struct RecordsACylinderBelow : ::testing::Test {
    // Every record lies a whole cylinder below its partition, so A's record is in cylinder 20 and
    // B's in cylinder 40.
    RecordsACylinderBelow() {
        primary = &onCylinders(model, 0, 0, 9);
        Partition& extended = model.primary(1, 0x05, 20 * kCylinder, 60 * kCylinder);
        a = &model.logical(extended, 20 * kCylinder, 0x06, 21 * kCylinder, 14 * kCylinder);
        Partition& link = model.link(40 * kCylinder, 20 * kCylinder);
        b = &model.logical(link, 40 * kCylinder, 0x06, 41 * kCylinder, 19 * kCylinder);
        for (Partition* p : {primary, a, b}) p->resizable = 1;
    }
    // Limits of one to ninety cylinders.
    void edit(Partition& p) { ASSERT_EQ(setupEditor(e.editor, p, kCylinder, 90 * kCylinder), EditorSetup::Ready); }
    // Where the record is expected: a cylinder below the edited start.
    std::uint32_t record() const { return e.editor.startSector - kCylinder; }
    ModelBuilder model;
    Partition* primary = nullptr;
    Partition* a = nullptr;
    Partition* b = nullptr;
    Editor e;
};

// The primary may grow only to 19, since cylinder 20 holds A's record; A may grow only to 39,
// since cylinder 40 holds B's. A pointer to member picks which fixture partition each case edits.
TEST_F(RecordsACylinderBelow, GrowingStopsBeforeTheNextRecord) {
    struct Case {
        const char* name;
        Partition* RecordsACylinderBelow::*edited;
        std::uint32_t wantHigh;
    };
    for (const Case& c : {Case{"primary before the first record", &RecordsACylinderBelow::primary, 19},
                          Case{"logical before the next record", &RecordsACylinderBelow::a, 39}}) {
        Editor fresh;
        ASSERT_EQ(setupEditor(fresh.editor, *(this->*c.edited), kCylinder, 90 * kCylinder), EditorSetup::Ready);
        EXPECT_EQ(fresh.editor.highCylinder, c.wantHigh) << c.name;
        fresh.editor.mode = ModeResize;
        fresh.keys({EditorEnd});
        EXPECT_EQ(fresh.end(), c.wantHigh) << c.name;
        // The end must stay below the next record's cylinder, not merely below the next partition.
        EXPECT_LT(fresh.editor.endSector, (c.wantHigh + 1) * kCylinder) << c.name << ": the record stays clear";
        freeMapEntries(fresh.editor.mapList);
    }
}

// A ends in cylinder 34, so B's record can be no lower than 35 and B no lower than 36; on a
// boundary, the record lands at 35 x 1008.
TEST_F(RecordsACylinderBelow, MovingDownKeepsTheRecordOutOfThePartitionBefore) {
    edit(*b);
    EXPECT_EQ(e.editor.lowCylinder, 36u) << "A ends in 34; B's record needs 35";
    e.editor.mode = ModeMove;
    e.keys({EditorHome});
    EXPECT_EQ(e.start(), 36u);
    EXPECT_EQ(e.editor.startSector, 36 * kCylinder) << "on a boundary, its record a cylinder below";
    EXPECT_EQ(record(), 35 * kCylinder);
    EXPECT_TRUE(placementSound(e.editor));
}

// Moving A down takes it to 11 with its record in 10, and the extended start follows to the
// record's sector; moving it to the top gives the extended start back its own 20.
TEST_F(RecordsACylinderBelow, TheExtendedStartFollowsTheFirstRecord) {
    edit(*a);
    e.editor.mode = ModeMove;
    e.keys({EditorHome});
    EXPECT_EQ(e.start(), 11u) << "the primary ends in 9; A's record needs 10";
    EXPECT_EQ(record(), 10 * kCylinder);
    EXPECT_EQ(editedExtStartSector(e.editor), record());
    e.keys({EditorEnd});
    EXPECT_EQ(e.end(), 39u);
    EXPECT_EQ(e.editor.extStart, 20u) << "back where the user left it";
}

// B is edited, but A's record at cylinder 20 is still the first record, so the extended start may
// rise no further than 20.
TEST_F(RecordsACylinderBelow, TheExtendedStartNeverPassesTheFirstRecord) {
    edit(*b);
    e.keys({EditorSpace});
    e.editor.mode = ModeExtLow;
    EXPECT_EQ(e.editor.extStartHigh, 20u);
    e.keys({EditorEnd});
    EXPECT_EQ(e.editor.extStart, 20u);
}

// A record further below than a track but less than a cylinder lies in the
// cylinder before its partition's.
TEST(PlacementEditor, ARecordInTheCylinderBeforeRaisesLo) {
    // The record is 600 sectors into cylinder 20 while the partition starts one track into
    // cylinder 21, so the record lies 471 sectors below the partition start (1008 + 63 - 600).
    ModelBuilder model;
    onCylinders(model, 0, 0, 9);
    Partition& extended = model.primary(1, 0x05, 20 * kCylinder, 40 * kCylinder);
    Partition& logical = model.logical(extended, 20 * kCylinder + 600, 0x06, 21 * kCylinder + kTrack,
                                       10 * kCylinder - kTrack);
    logical.resizable = 1;
    Editor e;
    ASSERT_EQ(setupEditor(e.editor, logical, kCylinder, 40 * kCylinder), EditorSetup::Ready);
    // The record lies in the cylinder before its partition's, and the primary ends in 9, so the
    // partition can go no lower than cylinder 11.
    EXPECT_EQ(e.editor.lowCylinder, 11u);
    e.editor.mode = ModeMove;
    e.keys({EditorHome});
    EXPECT_EQ(e.start(), 11u);
    // 11 x 1008 + 63 - 471 = 10 x 1008 + 600: the record keeps its 471-sector distance and lands
    // 600 sectors into cylinder 10.
    EXPECT_EQ(e.editor.startSector - (kCylinder + kTrack - 600), 10 * kCylinder + 600);
    EXPECT_EQ(e.editor.extStart, 10u);
    EXPECT_TRUE(placementSound(e.editor));
}

// Logical B takes only the extended partition's last cylinder, its record
// in it too: it is inside, and the extended end may not go below it while
// A is edited (found by the fuzzer: the end could be moved to 33).
TEST(PlacementEditor, TheExtendedEndKeepsALogicalInItsLastCylinder) {
    // The extended partition covers cylinders 20-34: A takes 20-33 and B only 34, and a primary
    // fills 35-99, so the extended end can neither rise nor fall.
    ModelBuilder model;
    onCylinders(model, 0, 0, 9);
    Partition& extended = model.primary(1, 0x05, 20 * kCylinder, 15 * kCylinder);
    Partition& a = model.logical(extended, 20 * kCylinder, 0x06, 20 * kCylinder + kTrack, 14 * kCylinder - kTrack);
    Partition& link = model.link(34 * kCylinder, kCylinder);
    model.logical(link, 34 * kCylinder, 0x06, 34 * kCylinder + kTrack, kCylinder - kTrack);
    onCylinders(model, 2, 35, 99, 0);
    a.resizable = 1;
    Editor e;
    ASSERT_EQ(setupEditor(e.editor, a, kCylinder, 14 * kCylinder), EditorSetup::Ready);
    EXPECT_EQ(e.editor.extEndLow, 34u);
    EXPECT_EQ(e.editor.extEndHigh, 34u);
    // Space shows the extended partition, two Tabs select its end, and neither Home nor Left can
    // take the end below B's cylinder 34.
    e.keys({EditorSpace, EditorTab, EditorTab, EditorHome, EditorLeft});
    EXPECT_EQ(e.editor.mode, ModeExtHigh);
    EXPECT_EQ(e.editor.extEnd, 34u);
}

// An empty extended partition (10-19) between primaries A (0-9) and B
// (20-29): neither may push it below one cylinder. A key that goes further
// stops where the arrow key, pressed again and again, stops.
struct FarKeyCase {
    // One far-key row: which primary is edited, the mode, the far key, the arrow it is compared
    // with, and the cylinders both must reach.
    const char* name;
    bool editB;
    EditMode mode;
    std::uint8_t farKey;
    std::uint8_t arrow;
    std::uint32_t wantStart, wantEnd;
};

// A grows only to 18, leaving cylinder 19 to the empty extended partition; B moves down only to
// 11-20, leaving it cylinder 10.
const FarKeyCase kFarKeys[] = {
    {"EndGrowsAUpToTheLastExtendedCylinder", false, ModeResize, EditorEnd, EditorRight, 0, 18},
    {"HomeMovesBDownToTheLastExtendedCylinder", true, ModeMove, EditorHome, EditorLeft, 11, 20},
    {"PageUpMovesBDownAsFarAsItCan", true, ModeMove, EditorPageUp, EditorLeft, 11, 20},
};

void PrintTo(const FarKeyCase& c, std::ostream* out) { *out << c.name; }

class FarKeys : public ::testing::TestWithParam<FarKeyCase> {};

// Pressing the arrow thirty times runs it into its limit; the far key, pressed once (or PageUp
// thirty times, as it steps), must stop at the same cylinders, with a sound placement and the
// extended start not past its end.
TEST_P(FarKeys, StopAtTheLastSoundPlaceOnTheirWay) {
    const FarKeyCase& c = GetParam();
    ModelBuilder model;
    Partition& a = onCylinders(model, 0, 0, 9);
    model.primary(1, 0x05, 10 * kCylinder, 10 * kCylinder);
    Partition& b = onCylinders(model, 2, 20, 29, 0);
    a.resizable = b.resizable = 1;
    Partition& edited = c.editB ? b : a;
    const auto pressed = [&](std::uint8_t key, int times) {
        Editor e;
        EXPECT_EQ(setupEditor(e.editor, edited, kCylinder, 90 * kCylinder), EditorSetup::Ready);
        e.editor.mode = c.mode;
        for (int i = 0; i < times; ++i) e.keys({key});
        EXPECT_TRUE(placementSound(e.editor));
        EXPECT_LE(e.editor.extStart, e.editor.extEnd);
        return std::pair{e.start(), e.end()};
    };
    const auto arrows = pressed(c.arrow, 30);
    EXPECT_EQ(arrows, std::pair(c.wantStart, c.wantEnd));
    EXPECT_EQ(pressed(c.farKey, c.farKey == EditorPageUp ? 30 : 1), arrows);
}

INSTANTIATE_TEST_SUITE_P(Table, FarKeys, ::testing::ValuesIn(kFarKeys),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk in MiB units: 64 x 32 sectors, CHS values not effective. Its first
// MiB is the table's; a partition at 4-13 MiB with another at 50-59.
TEST(PlacementEditor, OnADiskInMibUnitsNothingIsPlacedInTheFirstMib) {
    // 64 heads of 32 sectors make a 2048-sector cylinder, one MiB; with chsValid cleared the
    // editor works in MiB units.
    ModelBuilder model;
    Disk& disk = model.disk();
    disk.heads = 64;
    disk.sectorsPerTrack = 32;
    disk.trackSectors = 32;
    disk.cylinderSectors = 2048;
    disk.chsValid = 0;
    disk.totalSectors = 100 * 2048;
    Partition& first = model.primary(0, 0x06, 4 * 2048, 10 * 2048);
    model.primary(1, 0x06, 50 * 2048, 10 * 2048);
    first.resizable = 1;
    Editor e;
    ASSERT_EQ(setupEditor(e.editor, first, 2048, 40 * 2048), EditorSetup::Ready);
    // The first MiB holds the table, so the lowest start is MiB 1.
    EXPECT_EQ(e.editor.lowCylinder, 1u);
    e.editor.mode = ModeMove;
    // Home, Left and PageUp each try to go lower and each leave the start at MiB 1, sector 2048.
    e.keys({EditorHome, EditorLeft, EditorPageUp});
    EXPECT_EQ(e.start(), 1u);
    EXPECT_EQ(e.editor.startSector, 2048u) << "on the MiB boundary, not a track into the first";
}

// A partition that starts inside cylinder 0 past its first track (as a
// 1 MiB-aligned one does in a cylinder of 16 x 63 x 4) keeps what lies
// below it: the gap is a boot loader's, not free space.
TEST(PlacementEditor, TheGapBelowAFirstPartitionInCylinderZeroStays) {
    ModelBuilder model;
    // Starts 500 sectors into cylinder 0; a neighbour at 40-49 leaves room to grow.
    Partition& first = model.primary(0, 0x0E, 500, 10 * kCylinder - 500);
    onCylinders(model, 1, 40, 49, 0);
    first.resizable = 1;
    Editor e;
    ASSERT_EQ(setupEditor(e.editor, first, kCylinder, 30 * kCylinder), EditorSetup::Ready);
    EXPECT_EQ(e.editor.startSector, 500u);
    // End in the opening resize mode only moves the end; the start is left at sector 500.
    e.keys({EditorEnd});
    EXPECT_EQ(e.editor.startSector, 500u) << "grown, not moved down";
    e.editor.mode = ModeMove;
    // Moving away and then back with Home restores sector 500, not a track into cylinder 0.
    e.keys({EditorRight, EditorRight, EditorHome});
    EXPECT_EQ(e.start(), 0u);
    EXPECT_EQ(e.editor.startSector, 500u);
}

TEST(PlacementEditor, ALogicalPartitionOutsideTheFirstSlotIsNotPlaced) {
    ModelBuilder model;
    Partition& extended = model.primary(0, 0x05, 20 * kCylinder, 40 * kCylinder);
    Partition& first = model.logical(extended, 20 * kCylinder, 0x06, 20 * kCylinder + kTrack, 10 * kCylinder - kTrack);
    // Moves the logical entry into the second slot of its table; setup must then refuse and leave
    // no map entries.
    first.table->entries[1] = std::move(first.table->entries[0]);
    PlacementEditor editor;
    EXPECT_EQ(setupEditor(editor, first, kCylinder, kCylinder), EditorSetup::NotOnMap);
    EXPECT_TRUE(editor.mapList.empty());
}

TEST(PlacementEditor, AnExtendedPartitionWithoutRoomCannotBeEdited) {
    ModelBuilder model;
    onCylinders(model, 0, 0, 19);
    Partition& extended = model.primary(1, 0x05, 20 * kCylinder, 80 * kCylinder);
    model.logical(extended, 20 * kCylinder, 0x06, 20 * kCylinder + kTrack, 80 * kCylinder - kTrack);
    PlacementEditor editor;
    // The primary fills 0-19 and the logical fills the whole extended partition through cylinder
    // 99, so there is nowhere to place it.
    EXPECT_EQ(setupEditor(editor, extended, 0, 0), EditorSetup::NoRoom);
}

// --- the text map's cells -------------------------------------------------------------------

std::string cellsOf(ModelBuilder& model, std::uint32_t total) {
    // Adds every used slot of the MBR table to the map, marking slot number 1 through
    // addMapEntry's last argument, the one the test below expects drawn as 1.
    MapEntryList list;
    for (const auto& slot : model.disk().mbrTable->entries) {
        if (slot) addMapEntry(list, slot.get(), slot->number == 1);
    }
    placeMapColumns(list);
    MapCells cells{};
    // Every cell starts at 9, so any cell the map leaves unwritten shows up as '9' in the row.
    cells.fill(9);
    fillMapCells(list, total, cells);
    std::string row;
    // Cells 1 to 78 are read into 78 digits, so row index i is cell i + 1; in these expectations 1
    // is the marked partition, 2 another partition and 0 free space.
    for (int c = 1; c <= 78; ++c) row += static_cast<char>('0' + cells[static_cast<std::size_t>(c)]);
    return row;
}

// Cylinder 30 begins at column 23 (30 x 78 / 100 = 23.4) and cylinder 61 at column 47 (47.58), so
// the one-cylinder partition at 60 gets only column 46.
TEST(TextMap, CellsOfAdjacentPartitionsOneColumnPartitionsAndFreeSpace) {
    ModelBuilder model;  // 100 cylinders: cylinder c begins at column c x 78 / 100
    onCylinders(model, 0, 0, 9);    // columns 0-6, selected
    onCylinders(model, 1, 10, 29);  // touching: columns 7-22
    onCylinders(model, 2, 60, 60);  // narrower than a column: 46
    const std::string row = cellsOf(model, 100);
    EXPECT_EQ(row.substr(0, 7), "1111111");
    EXPECT_EQ(row.substr(7, 16), std::string(16, '2')) << "touching partitions meet without a gap";
    EXPECT_EQ(row.substr(23, 23), std::string(23, '0')) << "cylinders 30-59 free";
    EXPECT_EQ(row[46], '2') << "one column wide, free space on both sides";
    EXPECT_EQ(row.substr(47), std::string(31, '0')) << "free after the last partition";
}

// With no partitions, every one of the 78 cells is free.
TEST(TextMap, AnEmptyDiskIsAllFree) {
    ModelBuilder model;
    EXPECT_EQ(cellsOf(model, 100), std::string(78, '0'));
}

}  // namespace
