// Resize planning: the journal each placement turns into, record by record,
// on disk models built by hand (16 heads x 63 sectors, 1008 sectors a
// cylinder); and the new file system's shape as a reader derives it back.
#include "resize/resize_plan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "disk/fat_sizing.h"
#include "disk/sector_io.h"
#include "resize/resize_driver.h"
#include "support/model_builder.h"

namespace {

constexpr std::uint8_t kFat12 = 0x01;
constexpr std::uint8_t kFat16 = 0x06;
constexpr std::uint8_t kFat32 = 0x0B;
constexpr std::uint8_t kExtended = 0x05;

// "m<from>><to>x<count>", "z<first>-<end>", "c16to12@<fat>:<entries>x<sectors>",
// patches "<sector>+<offset in hex>".
std::string token(const RescueRecord& r) {
    char text[64];
    switch (r.kind) {
        case KindMove:
            std::snprintf(text, sizeof text, "m%u>%ux%u", r.move.source, r.move.destination, r.move.count);
            break;
        case KindZero: std::snprintf(text, sizeof text, "z%u-%u", r.zero.firstSector, r.zero.endSector); break;
        case KindFat16To12:
        case KindFat12To16:
            std::snprintf(text, sizeof text, "c%s@%u:%ux%u", r.kind == KindFat16To12 ? "16to12" : "12to16",
                          r.fat.fatStart, r.fat.entries, r.fat.fatSectors);
            break;
        default: std::snprintf(text, sizeof text, "%u+%X", r.patch.sector, r.patch.offset);
    }
    return text;
}

std::vector<std::string> tokens(const ResizePlan& plan) {
    std::vector<std::string> list;
    for (const RescueRecord& r : plan) list.push_back(token(r));
    return list;
}

std::uint32_t patchValue(const ResizePlan& plan, const std::string& which) {
    for (const RescueRecord& r : plan) {
        if (r.kind == KindPatch && token(r) == which) return r.patch.value;
    }
    ADD_FAILURE() << "no patch " << which;
    return 0;
}

// A FAT12/16 file system as the analysis would describe it: one reserved
// sector, two FATs, 512 root entries (32 sectors), 4 sectors a cluster.
FatInfo& fat16(ModelBuilder& model, Partition& p, std::uint8_t bits, std::uint16_t perFat, std::uint32_t clusters,
               std::uint32_t usedClusters) {
    FatInfo& f = model.fat(p, bits);
    f.sectorsPerCluster = 4;
    f.reservedSectors = 1;
    f.fatCount = 2;
    f.rootEntries = 512;
    f.sectorsPerFat16 = perFat;
    f.clusterCount = clusters;
    f.totalSectors = p.sectorCount;
    f.fatStart = f.partitionStart + 1;
    f.rootStart = f.fatStart + 2u * perFat;
    f.occupiedSectors = 32 + 4 * usedClusters;
    f.idValid = 1;
    p.resizable = p.movable = 1;
    return f;
}

// FAT32 of 32 reserved sectors, FSInfo in 1, backup boot sector in 6.
FatInfo& fat32(ModelBuilder& model, Partition& p, std::uint32_t perFat, std::uint32_t clusters,
               std::uint32_t usedSectors, std::uint8_t activeFat) {
    FatInfo& f = model.fat(p, 32);
    f.sectorsPerCluster = 1;
    f.reservedSectors = 32;
    f.fatCount = 2;
    f.sectorsPerFat32 = perFat;
    f.clusterCount = clusters;
    f.fsInfoSector = 1;
    f.backupBootSector = 6;
    f.activeFat = activeFat;
    f.fatStart = f.partitionStart + 32;
    f.rootStart = f.fatStart + 2 * perFat;
    f.occupiedSectors = usedSectors;
    p.resizable = p.movable = 1;
    return f;
}

// --- the journals of the edge cases ----------------------------------------------

struct Scene {
    ModelBuilder model;
    Partition* edited = nullptr;
};

// A FAT16 at 63 over cylinders 0-19: 5006 clusters, FATs of 20 sectors.
void primaryFat16(Scene& s) {
    s.edited = &s.model.primary(0, kFat16, 63, 20097);
    fat16(s.model, *s.edited, 16, 20, 5006, 100);
}
// The same over cylinders 2-21.
void primaryFat16AtCylinder2(Scene& s) {
    s.edited = &s.model.primary(0, kFat16, 2016, 20160);
    fat16(s.model, *s.edited, 16, 20, 5021, 100);
}
// A FAT12 at 63 over cylinders 0-3: 982 clusters, FATs of 3 sectors.
void primaryFat12(Scene& s) {
    s.edited = &s.model.primary(0, kFat12, 63, 3969);
    fat16(s.model, *s.edited, 12, 3, 982, 50);
}
// An extended partition over cylinders 1-30 whose first record holds a
// FAT16 over cylinders 1-20, its hidden sectors counted from the record.
void logicalFat16(Scene& s, bool hiddenRelative) {
    Partition& extended = s.model.primary(0, kExtended, 1008, 30240);
    s.edited = &s.model.logical(extended, 1008, kFat16, 1071, 20097);
    fat16(s.model, *s.edited, 16, 20, 5006, 100).hiddenRelative = hiddenRelative ? 1 : 0;
}
void logicalRelative(Scene& s) { logicalFat16(s, true); }
void logicalAbsolute(Scene& s) { logicalFat16(s, false); }
// A primary FAT32 over cylinders 0-139 whose mirroring is off, FAT 1 active.
void fat32MirroringOff(Scene& s) {
    s.model.disk().totalSectors = s.model.disk().chsTotalSectors = 201600;
    s.edited = &s.model.primary(0, kFat32, 63, 141057);
    fat32(s.model, *s.edited, 1085, 138855, 500, 1);
}
// A primary over cylinders 0-1 before an extended partition over
// cylinders 2-29 that holds two logical partitions (records at 2016 and
// 22176). The edited partition is the extended one.
void extendedWithTwoLogicals(Scene& s) {
    s.model.primary(0, kFat16, 63, 1953);
    s.edited = &s.model.primary(1, kExtended, 2016, 28224);
    Partition& first = s.model.logical(*s.edited, 2016, kFat16, 2079, 20097);
    lbaToChs(first.end);
    Partition& link = s.model.link(22176, 3024);
    s.model.logical(link, 22176, kFat16, 22239, 2961);
}
// An extended partition over cylinders 2-4 with no record in it.
void emptyExtended(Scene& s) { s.edited = &s.model.primary(1, kExtended, 2016, 3024); }
// A Linux partition over cylinders 1-2.
void linuxPartition(Scene& s) {
    s.edited = &s.model.primary(0, 0x83, 1008, 2016);
    s.edited->movable = 1;
}

struct JournalCase {
    const char* name;
    std::function<void(Scene&)> build;
    Placement placement;  // extended bounds 0 and 0 without an extended partition
    std::vector<std::string> journal;
};

void PrintTo(const JournalCase& c, std::ostream* out) { *out << c.name; }

class ResizeJournal : public ::testing::TestWithParam<JournalCase> {};

TEST_P(ResizeJournal, RecordsInOrder) {
    Scene scene;
    GetParam().build(scene);
    ResizePlan plan;
    ASSERT_TRUE(planPlacement(plan, *scene.edited, GetParam().placement));
    EXPECT_EQ(tokens(plan), GetParam().journal);
}

const std::vector<std::string> kEndAndCount = {"0+1C3", "0+1C4", "0+1CA"};
std::vector<std::string> then(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResizeJournal,
    ::testing::Values(
        // The FATs keep their size, larger than the clusters need: nothing
        // moves, only the boot sector's counts change.
        JournalCase{"Fat16ShrunkStaysFat16", primaryFat16, {63, 17073, 0, 0},
                    then({"63+1C", "63+20", "63+16", "63+13"}, kEndAndCount)},
        // Between FAT12's and FAT16's counts: converted in place before the
        // FAT move (none here), 4078 clusters, type 01h.
        JournalCase{"Fat16ShrunkIntoCappedFat12", primaryFat16, {63, 16395, 0, 0},
                    then({"c16to12@64:4080x12", "m64>76x12", "m104>88x432", "63+1C", "63+20", "63+16", "63+13",
                          "63+39", "0+1C2"},
                         kEndAndCount)},
        // The occupied area moves up first; the conversion follows the FAT
        // move (none here) with the old count plus 2 entries.
        JournalCase{"Fat12GrownIntoFat16", primaryFat12, {63, 17073, 0, 0},
                    then({"m70>98x232", "c12to16@64:984x17", "m64>81x17", "63+1C", "63+20", "63+16", "63+13", "63+39",
                          "0+1C2"},
                         kEndAndCount)},
        JournalCase{"SlightGrowthKeepsTheFatSize", primaryFat16, {63, 20197, 0, 0},
                    then({"63+1C", "63+20", "63+16", "63+13"}, kEndAndCount)},
        JournalCase{"MovedDownOneCylinder", primaryFat16AtCylinder2, {1008, 20160, 0, 0},
                    {"m2016>1008x1", "m2017>1009x20", "m1009>1029x20", "m2057>1049x432", "1008+1C", "1008+20",
                     "1008+16", "1008+13", "0+1BF", "0+1C0", "0+1C3", "0+1C4", "0+1C6"}},
        JournalCase{"MovedUpOneCylinder", primaryFat16AtCylinder2, {3024, 20160, 0, 0},
                    {"m2057>3065x432", "m2017>3025x20", "m3025>3045x20", "m2016>3024x1", "3024+1C", "3024+20",
                     "3024+16", "3024+13", "0+1BF", "0+1C0", "0+1C3", "0+1C4", "0+1C6"}},
        // FATs that move up go before the reserved area also when their
        // size changes: the boot sector's new place may lie on them.
        JournalCase{"MovedUpAndShrunk", primaryFat16, {1008, 17136, 0, 0},
                    {"m104>1043x432", "m64>1009x17", "m1009>1026x17", "m63>1008x1", "1008+1C", "1008+20", "1008+16",
                     "1008+13", "0+1BF", "0+1C0", "0+1C3", "0+1C4", "0+1C6", "0+1CA"}},
        // The record, the track up to the boot sector and the reserved
        // sector move as one block; the entry is written at the record's
        // new place, and an empty record at the extended start leads to it.
        JournalCase{"LogicalMovedUpKeepsRelativeHidden", logicalRelative, {3087, 20097, 1008, 31247},
                    {"m1112>3128x432", "m1072>3088x20", "m3088>3108x20", "m1008>3024x64", "3087+20", "3087+16",
                     "3087+13", "3024+1BF", "3024+1C0", "3024+1C3", "3024+1C4", "z1008-1009", "1008+1CF", "1008+1D0",
                     "1008+1D2", "1008+1D3", "1008+1D4", "1008+1D6", "1008+1DA", "1008+1FE"}},
        JournalCase{"LogicalMovedUpWithAbsoluteHidden", logicalAbsolute, {3087, 20097, 1008, 31247},
                    {"m1112>3128x432", "m1072>3088x20", "m3088>3108x20", "m1008>3024x64", "3087+1C", "3087+20",
                     "3087+16", "3087+13", "3024+1BF", "3024+1C0", "3024+1C3", "3024+1C4", "z1008-1009", "1008+1CF",
                     "1008+1D0", "1008+1D2", "1008+1D3", "1008+1D4", "1008+1D6", "1008+1DA", "1008+1FE"}},
        // Mirroring off: the active FAT moves and becomes every FAT.
        JournalCase{"Fat32MirroringOffGrown", fat32MirroringOff, {63, 151137, 0, 0},
                    then({"m2265>2421x500", "m1180>1258x1085", "z2343-2421", "m1258>95x1163", "63+1C", "63+20",
                          "63+24", "64+1E8", "64+1EC", "69+1C", "69+20", "69+24", "70+1E8", "70+1EC"},
                         kEndAndCount)},
        // The extended partition begins a cylinder earlier: its entry, an
        // empty record at the new start that leads to the first one, and
        // the renumbered link.
        JournalCase{"ExtendedStartMovedDown", extendedWithTwoLogicals, {0, 0, 1008, 30239},
                    {"0+1CF", "0+1D0", "0+1D6", "0+1DA", "z1008-1009", "1008+1CF", "1008+1D0", "1008+1D2", "1008+1D3",
                     "1008+1D4", "1008+1D6", "1008+1DA", "1008+1FE", "2016+1D6"}},
        JournalCase{"ExtendedEndMovedUp", extendedWithTwoLogicals, {0, 0, 2016, 31247}, {"0+1D3", "0+1D4", "0+1DA"}},
        JournalCase{"ExtendedUnchanged", extendedWithTwoLogicals, {0, 0, 2016, 30239}, {}},
        // No logical partition at all: a valid empty record at the new start.
        JournalCase{"EmptyExtendedMoved", emptyExtended, {0, 0, 1008, 4031},
                    {"0+1CF", "0+1D0", "0+1D3", "0+1D4", "0+1D6", "z1008-1009", "1008+1FE"}},
        JournalCase{"EmptyExtendedGrownInPlaceHasItsRecord", emptyExtended, {0, 0, 2016, 6047},
                    {"0+1D3", "0+1D4", "0+1DA", "z2016-2017", "2016+1FE"}},
        JournalCase{"LinuxPartitionMovedWhole", linuxPartition, {4032, 2016, 0, 0},
                    {"m1008>4032x2016", "0+1BF", "0+1C0", "0+1C3", "0+1C4", "0+1C6"}},
        JournalCase{"SamePlaceFat", primaryFat16, {63, 20097, 0, 0}, {"63+1C", "63+20", "63+16", "63+13"}},
        JournalCase{"SamePlaceLinux", linuxPartition, {1008, 2016, 0, 0}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResizeJournal, ValuesWrittenForACappedFat12) {
    Scene scene;
    primaryFat16(scene);
    ResizePlan plan;
    ASSERT_TRUE(planPlacement(plan, *scene.edited, {63, 16395, 0, 0}));
    // 4078 clusters need 57 + 4078 x 4 sectors; a reader would count a
    // 4079th from 16373 sectors on.
    EXPECT_EQ(patchValue(plan, "63+13"), 16372u);
    EXPECT_EQ(patchValue(plan, "63+20"), 0u);
    EXPECT_EQ(patchValue(plan, "63+16"), 12u);
    EXPECT_EQ(patchValue(plan, "63+39"), '1' | '2' << 8u);
    EXPECT_EQ(patchValue(plan, "0+1C2"), 0x01u);
    EXPECT_EQ(patchValue(plan, "0+1CA"), 16395u) << "the entry keeps the whole size";
}

// The FSInfo figures a FAT32 of 1000 clusters gets at each new count.
TEST(ResizeJournal, FsInfoFiguresAfterTheChange) {
    struct Case {
        const char* name;
        std::uint32_t marked, lastMarked, firstFree;
        std::uint32_t newClusters;
        std::uint32_t freeClusters, nextFree;
    } cases[] = {
        {"Moved", 300, 400, 5, 1000, 700, 5},
        {"Grown", 300, 400, 5, 1200, 900, 5},
        {"GrownWhenFull", 1000, 1001, 0, 1200, 200, 1002},
        {"ShrunkToTheLastMarked", 300, 400, 5, 399, 99, 5},
        {"ShrunkToAFullFileSystem", 399, 400, 401, 399, 0, 0xFFFFFFFF},
        // A cluster marked bad past the new end: readers count.
        {"ShrunkPastABadMark", 300, 900, 5, 500, 0xFFFFFFFF, 5},
    };
    for (const Case& c : cases) {
        FatInfo f;
        f.fatBits = 32;
        f.clusterCount = 1000;
        f.markedClusters = c.marked;
        f.lastMarkedCluster = c.lastMarked;
        f.firstFreeCluster = c.firstFree;
        const FreeSummary summary = freeSummaryAfter(f, c.newClusters);
        EXPECT_EQ(summary.freeClusters, c.freeClusters) << c.name;
        EXPECT_EQ(summary.nextFree, c.nextFree) << c.name;
    }
}

TEST(ResizeJournal, TypeOfAFat12GrownIntoFat16) {
    struct Case {
        std::uint32_t newSize;
        std::uint16_t chsValid;
        std::uint8_t type;
    } cases[] = {{17073, 1, 0x04}, {70497, 1, 0x06}, {70497, 0, 0x0E}};
    for (const Case& c : cases) {
        Scene scene;
        primaryFat12(scene);
        scene.model.disk().chsValid = c.chsValid;
        scene.model.disk().totalSectors = 200000;
        ResizePlan plan;
        ASSERT_TRUE(planPlacement(plan, *scene.edited, {63, c.newSize, 0, 0}));
        EXPECT_EQ(patchValue(plan, "0+1C2"), c.type) << c.newSize << " sectors, chsValid " << c.chsValid;
    }
}

TEST(ResizeJournal, LeadingRecordLinksToTheFirstLogicalPartition) {
    Scene scene;
    extendedWithTwoLogicals(scene);
    ResizePlan plan;
    ASSERT_TRUE(planPlacement(plan, *scene.edited, {0, 0, 1008, 30239}));
    // Cylinder 2, head 0, sector 1; the first logical partition ends on
    // cylinder 21, head 15, sector 63.
    EXPECT_EQ(patchValue(plan, "1008+1CF"), 0u);
    EXPECT_EQ(patchValue(plan, "1008+1D0"), 1u + 2 * 256);
    EXPECT_EQ(patchValue(plan, "1008+1D2"), 0x05u);
    EXPECT_EQ(patchValue(plan, "1008+1D3"), 15u);
    EXPECT_EQ(patchValue(plan, "1008+1D4"), 63u + 21 * 256);
    EXPECT_EQ(patchValue(plan, "1008+1D6"), 1008u);
    EXPECT_EQ(patchValue(plan, "1008+1DA"), 20160u);
    EXPECT_EQ(patchValue(plan, "1008+1FE"), 0xAA55u);
    EXPECT_EQ(patchValue(plan, "2016+1D6"), 22176u - 1008);
    EXPECT_EQ(patchValue(plan, "0+1D6"), 1008u);
}

// The link in the empty record between two logical partitions follows the
// lower one when it moves; without it the chain would lead to the old place.
TEST(ResizeJournal, EmptyRecordInTheMiddleKeepsItsLink) {
    ModelBuilder model;
    Partition& extended = model.primary(0, kExtended, 1008, 30240);
    model.logical(extended, 1008, kFat16, 1071, 2961);
    Partition& first = model.link(4032, 1008);
    Partition& emptyOne = model.logical(first, 4032, kFat16, 4095, 945);
    Partition& second = model.link(5040, 3024);
    Partition& moved = model.logical(second, 5040, 0x83, 5103, 2961);
    moved.movable = 1;
    PartitionTable& middle = *emptyOne.table;
    middle.entries[0].reset();
    // Links count from the extended partition's start.
    first.relativeStart = 4032 - 1008;
    second.relativeStart = 5040 - 1008;
    ResizePlan plan;
    ASSERT_TRUE(planPlacement(plan, moved, {6111, 2961, 1008, 31247}));
    EXPECT_EQ(tokens(plan), (std::vector<std::string>{"m5040>6048x3024", "6048+1BF", "6048+1C0", "6048+1C3",
                                                      "6048+1C4", "4032+1CF", "4032+1D0", "4032+1D3", "4032+1D4",
                                                      "4032+1D6"}));
    EXPECT_EQ(patchValue(plan, "4032+1D6"), 6048u - 1008);
}

TEST(ResizeJournal, InMemoryRecordsFollowThePlan) {
    Scene scene;
    logicalRelative(scene);
    ResizePlan plan;
    ASSERT_TRUE(planPlacement(plan, *scene.edited, {3087, 20097, 1008, 31247}));
    const Partition& p = *scene.edited;
    EXPECT_EQ(p.table->targetLba, 3024u);
    EXPECT_EQ(p.table->sectorLba, 1008u);
    EXPECT_EQ(p.start.lba, 3087u);
    EXPECT_EQ(p.end.lba, 23183u);
    EXPECT_EQ(p.start.cylinder, 3);
    EXPECT_EQ(p.start.head, 1);
    EXPECT_EQ(p.relativeStart, 63u);
    EXPECT_EQ(p.fatInfo->partitionStart, 1071u) << "the FAT facts describe the file system before the change";
}

std::string chsText(const ChsAddress& a) {
    return std::to_string(a.lba) + "(" + std::to_string(a.cylinder) + "," + std::to_string(a.head) + "," +
           std::to_string(a.sector) + ")";
}

// Every record place and entry field the planning may change.
std::string layoutOf(const Disk& disk) {
    std::string text;
    for (const PartitionTable* t = disk.mbrTable.get(); t != nullptr; t = t->child.get()) {
        text += std::to_string(t->targetLba) + ":";
        for (const auto& e : t->entries) {
            if (e == nullptr) continue;
            text += " " + chsText(e->start) + "-" + chsText(e->end) + " " + std::to_string(e->baseLba) + "+" +
                    std::to_string(e->relativeStart) + "x" + std::to_string(e->sectorCount);
        }
        text += "\n";
    }
    return text;
}

// The resize plans on a copy of the layout: the same records as planning
// on the model itself, and the model as it was read, also where the plan
// moves a record and renumbers the links.
TEST(ResizeJournal, PlanOnACopyLeavesTheModelAsRead) {
    struct Case {
        const char* name;
        std::function<void(Scene&)> build;
        Placement placement;
    } cases[] = {
        {"LogicalMovedWithItsRecord", logicalRelative, {3087, 20097, 1008, 31247}},
        {"ExtendedStartLowered", extendedWithTwoLogicals, {0, 0, 1008, 30239}},
        {"PrimaryShrunk", primaryFat16, {63, 16395, 0, 0}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> onModel;
        {
            Scene scene;
            c.build(scene);
            const std::string before = layoutOf(scene.model.disk());
            ResizePlan plan;
            ASSERT_TRUE(planPlacement(plan, *scene.edited, c.placement)) << c.name;
            EXPECT_NE(layoutOf(scene.model.disk()), before) << c.name << ": the planning moves no record";
            onModel = tokens(plan);
        }
        Scene scene;
        c.build(scene);
        const std::string before = layoutOf(scene.model.disk());
        const std::optional<ResizePlan> plan = planResize(*scene.edited, c.placement);
        ASSERT_TRUE(plan.has_value()) << c.name;
        EXPECT_EQ(tokens(*plan), onModel) << c.name;
        EXPECT_EQ(layoutOf(scene.model.disk()), before) << c.name;
    }
}

// Placements the editor never produces, and sizes below the data in use,
// plan nothing.
TEST(ResizeJournal, UnsoundPlacementsAreRefused) {
    struct Case {
        const char* name;
        std::function<void(Scene&)> build;
        Placement placement;
    } cases[] = {
        {"BelowTheDataInUse", primaryFat16, {63, 400, 0, 0}},
        {"MovedWhileResized", linuxPartition, {4032, 3024, 0, 0}},
        {"PastTheDisk", primaryFat16, {90720, 20097, 0, 0}},
        {"LogicalOutsideTheExtended", logicalRelative, {3087, 20097, 4032, 31247}},
        {"ExtendedStartAboveItsFirstRecord", extendedWithTwoLogicals, {0, 0, 3024, 30239}},
    };
    for (const auto& c : cases) {
        Scene scene;
        c.build(scene);
        ResizePlan plan;
        EXPECT_FALSE(planPlacement(plan, *scene.edited, c.placement)) << c.name;
        EXPECT_FALSE(planResize(*scene.edited, c.placement).has_value()) << c.name;
    }
}

TEST(ResizeJournal, EntryChsPacking) {
    ChsAddress a;
    a.cylinder = 0x3FF;
    a.head = 254;
    a.sector = 63;
    EXPECT_EQ(packedSectorCylinder(a), 0xFFFF);
    a.cylinder = 0x1A5;
    a.sector = 7;
    EXPECT_EQ(packedSectorCylinder(a), (7 | 0x40) + 0xA5 * 256);
}

// --- the new shape as a reader derives it back ----------------------------------------

std::uint32_t derivedClusters(const FatInfo& f, std::uint32_t newSize, const FatShape& shape) {
    const std::uint32_t total = newSize - shape.leftoverSectors;
    return (total - f.reservedSectors - rootDirSectors(f) - f.fatCount * shape.fatSectors) / f.sectorsPerCluster;
}

TEST(ResizeShape, EveryCountAReaderDerivesFitsItsFatAndWidth) {
    for (std::uint8_t cluster : {1, 4, 64}) {
        for (std::uint8_t bits : {12, 16, 32}) {
            FatInfo f;
            f.fatBits = bits;
            f.sectorsPerCluster = cluster;
            f.fatCount = 2;
            f.reservedSectors = bits == 32 ? 32 : 1;
            f.rootEntries = bits == 32 ? 0 : 512;
            for (std::uint32_t size = 200; size < 5000000; size += 331 + size / 40) {
                const FatShape shape = resizedShape(f, size);
                if (shape.clusters == 0) continue;
                SCOPED_TRACE(std::to_string(size) + " sectors, " + std::to_string(bits) + " bits, cluster " +
                             std::to_string(cluster));
                const std::uint32_t derived = derivedClusters(f, size, shape);
                ASSERT_EQ(derived, shape.readerClusters);
                ASSERT_LE(derived, shape.clusters);
                ASSERT_EQ(shape.fatSectors, fatSectorsFor(shape.clusters, shape.fatBits));
                ASSERT_GE(std::uint64_t{shape.fatSectors} * 4096, (std::uint64_t{derived} + 2) * shape.fatBits);
                if (shape.fatBits == 12) {
                    ASSERT_LT(derived, 4085u);
                }
                if (shape.fatBits == 16) {
                    ASSERT_GE(derived, 4085u);
                    ASSERT_LE(derived, 65524u);
                }
                ASSERT_EQ(shape.fatBits == 32, bits == 32);
            }
        }
    }
}

// --- limits --------------------------------------------------------------------------

TEST(ResizeLimits, LimitsOfEachKind) {
    {
        Scene scene;
        Partition& p = scene.model.primary(0, kFat16, 63, 4194209);
        FatInfo& f = fat16(scene.model, p, 16, 256, 65000, 10);
        f.sectorsPerCluster = 64;
        EXPECT_EQ(sizeLimits(p).maxSize, 4194209u);
    }
    {
        // 1000 clusters in use still ask for what 65527 would need.
        Scene scene;
        fat32MirroringOff(scene);
        scene.edited->fatInfo->occupiedSectors = 1000;
        const std::uint32_t fatForU = ((65527 + 2) * 8) / 1024 + 1;
        EXPECT_GE(sizeLimits(*scene.edited).minSize, 32 + 2 * fatForU + 65527u);
        EXPECT_LE(sizeLimits(*scene.edited).minSize, 32 + 2 * fatForU + 65527u + 4);
        EXPECT_EQ(sizeLimits(*scene.edited).maxSize, 0x7FFFFFFFu);
    }
    {
        Scene scene;
        linuxPartition(scene);
        EXPECT_EQ(sizeLimits(*scene.edited).minSize, 2016u);
        EXPECT_EQ(sizeLimits(*scene.edited).maxSize, 2016u);
    }
}

// What cannot be trusted may only be moved whole.
TEST(ResizeLimits, UntrustedFileSystemsKeepTheirSize) {
    for (const char* what : {"incompatible", "incomplete", "notResizable"}) {
        Scene scene;
        primaryFat16(scene);
        Partition& p = *scene.edited;
        if (std::string(what) == "incompatible") p.incompatible = 1;
        if (std::string(what) == "incomplete") p.fatInfo->complete = 0;
        if (std::string(what) == "notResizable") p.resizable = 0;
        EXPECT_EQ(sizeLimits(p).minSize, p.sectorCount) << what;
        EXPECT_EQ(sizeLimits(p).maxSize, p.sectorCount) << what;
        ResizePlan plan;
        EXPECT_FALSE(planPlacement(plan, p, {63, 17073, 0, 0})) << what;
        ASSERT_TRUE(planPlacement(plan, p, {1008, 20097, 0, 0})) << what;
        EXPECT_EQ(tokens(plan), (std::vector<std::string>{"m63>1008x20097", "1008+1C", "0+1BF", "0+1C0", "0+1C3",
                                                          "0+1C4", "0+1C6"}))
            << what;
    }
}

TEST(ResizeLimits, TheSmallestSizeHoldsTheData) {
    for (std::uint32_t used : {1u, 700u, 4070u, 4079u, 4085u, 4090u, 30000u}) {
        for (std::uint8_t bits : {12, 16}) {
            Scene scene;
            primaryFat16(scene);
            FatInfo& f = *scene.edited->fatInfo;
            f.fatBits = bits;
            f.occupiedSectors = 32 + 4 * used;
            scene.edited->sectorCount = 200000;
            scene.model.disk().totalSectors = 300000;
            const std::uint32_t minSize = sizeLimits(*scene.edited).minSize;
            SCOPED_TRACE(std::to_string(used) + " clusters in use, FAT" + std::to_string(bits));
            const FatShape shape = resizedShape(f, minSize);
            EXPECT_GE(shape.readerClusters, used);
            EXPECT_GE(shape.clusters, used);
            ResizePlan plan;
            EXPECT_TRUE(planFatResize(plan, *scene.edited, 63, minSize));
        }
    }
}

}  // namespace
