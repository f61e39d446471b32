// The resize driver around the editor: which partitions it lets through,
// with which messages and limits, what it logs, and what is left when the
// placement is refused or the journal cannot be written.
#include "resize/resize_driver.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/screen_reporter.h"
#include "shell/startup.h"
#include "support/journal_scene.h"
#include "support/model_builder.h"
#include "support/recording_disk.h"

namespace {

const char* const kNotFat = "Not a FAT partition. Proceed at your own risk.\n";
const char* const kNotMovable = "This partition cannot be moved. Press any key.\n";
const char* const kNotResizable = "Cannot resize this partition. Press any key.\n";
const char* const kRunsHere = "Cannot resize or move the partition that Tolvane is being run from.\nPress any key.\n";
const char* const kMoveOnly = "it can only be moved whole, not resized";

struct Editor {
    EditPlacement edit = [this](Partition&, std::uint32_t minSize, std::uint32_t maxSize, Placement& placed) {
        ++calls;
        limits = {minSize, maxSize};
        placed = placement;
        return confirm;
    };
    int calls = 0;
    SizeLimits limits;
    Placement placement;
    bool confirm = false;
};

struct Setup {
    const char* name;
    std::uint8_t type;
    bool movable;
    bool resizable;
    bool fat;
    bool incompatible;
    std::uint8_t driveLetter;  // 'A' is the drive the program runs from
};

struct GateCase {
    Setup setup;
    std::vector<const char*> messages;  // in order
    bool editorCalled;
    bool moveOnly;  // the editor gets the present size as both limits
};

void PrintTo(const GateCase& c, std::ostream* out) { *out << c.setup.name; }

class ResizeGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(ResizeGate, MessagesLimitsAndTheEditor) {
    const GateCase& c = GetParam();
    JournalScene scene;
    ModelBuilder model;
    Partition& p = model.primary(0, c.setup.type, 63, 20097);
    p.movable = c.setup.movable ? 1 : 0;
    p.resizable = c.setup.resizable ? 1 : 0;
    p.incompatible = c.setup.incompatible ? 1 : 0;
    if (c.setup.fat) {
        FatInfo& f = model.fat(p, 16);
        f.sectorsPerCluster = 4;
        f.reservedSectors = 1;
        f.fatCount = 2;
        f.rootEntries = 512;
        f.sectorsPerFat16 = 20;
        f.occupiedSectors = 432;
        f.driveLetter = c.setup.driveLetter;
    }
    Editor editor;
    EXPECT_EQ(resizeMovePartition(p, editor.edit, screenReporter()), 0);
    const std::string screen = scene.takeScreen();
    std::size_t at = 0;
    for (const char* message : c.messages) {
        at = screen.find(message, at);
        ASSERT_NE(at, std::string::npos) << message << " missing or out of order in:\n" << screen;
    }
    if (c.messages.empty()) {
        EXPECT_EQ(screen.find("Press any key"), std::string::npos) << screen;
    }
    EXPECT_EQ(editor.calls, c.editorCalled ? 1 : 0);
    if (c.editorCalled) {
        EXPECT_EQ(editor.limits.minSize == p.sectorCount && editor.limits.maxSize == p.sectorCount, c.moveOnly);
    }
    EXPECT_EQ(scene.keysLeft(), 16u - c.messages.size());
    EXPECT_FALSE(fileExists(kRescueFileName));
    EXPECT_EQ(scene.log(), "") << "a cancelled placement logs nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResizeGate,
    ::testing::Values(
        GateCase{{"Fat16", 0x06, true, true, true, false, 'C'}, {}, true, false},
        GateCase{{"Linux", 0x83, true, false, false, false, 0}, {kNotFat, kNotResizable}, true, true},
        GateCase{{"NeitherMovableNorResizable", 0x06, false, false, true, true, 'C'},
                 {kNotMovable, kNotResizable}, false, false},
        GateCase{{"ResizableButNotMovable", 0x06, false, true, true, false, 'C'}, {kNotMovable}, true, false},
        GateCase{{"RunsTheProgram", 0x06, true, true, true, false, 'A'}, {kRunsHere}, false, false},
        // The analysis flagged it after the scan made it resizable: what is
        // in use is not known, so it may only move whole.
        GateCase{{"IncompatibleFat", 0x06, true, true, true, true, 'C'}, {kMoveOnly}, true, true}),
    [](const auto& info) { return std::string(info.param.setup.name); });

TEST(ResizeGate, ExtendedPartitionGoesStraightToTheEditor) {
    JournalScene scene;
    ModelBuilder model;
    Partition& extended = model.primary(1, 0x05, 2016, 3024);
    Editor editor;
    EXPECT_EQ(resizeMovePartition(extended, editor.edit, screenReporter()), 0);
    EXPECT_EQ(editor.calls, 1);
    EXPECT_EQ(editor.limits.minSize, 0u);
    EXPECT_EQ(editor.limits.maxSize, 0u);
    EXPECT_EQ(scene.keysLeft(), 16u);
}

TEST(ResizeGate, CurrentDriveFromTheDosDriveList) {
    for (const bool current : {false, true}) {
        JournalScene scene;
        ModelBuilder model;
        Partition& p = model.primary(0, 0x06, 63, 20097);
        FatInfo& f = model.fat(p, 16);
        f.driveLetter = 'A';  // not what counts once DOS reported drives
        dosDriveList.push_back(std::make_unique<DosDrive>());
        dosDriveList.back()->letter = 'C';
        dosDriveList.back()->isCurrent = current ? 1 : 0;
        f.dosDrive = dosDriveList.back().get();
        p.movable = 1;
        const MoveVerdict verdict = checkMoveAllowed(p);
        EXPECT_EQ(verdict.allowed, !current);
        EXPECT_EQ(verdict.notices.back() == MoveNotice::RunsTheProgram, current);
        dosDriveList.clear();
    }
}

// Nothing reaches the disk, so the caller does not read the layout again:
// the records must be as they were.
TEST(ResizeDriver, FailedExecutionLeavesTheRecordsAsTheyWere) {
    // A surface test that finds an unreadable sector stops before any change.
    JournalScene scene("  y  ");  // two keys for the messages of a non-FAT partition
    ModelBuilder model;
    addFilledDisk(100800, 0);
    recordingDisk(0x80).unreadable.insert(1071);
    Partition& extended = model.primary(0, 0x05, 1008, 30240);
    Partition& p = model.logical(extended, 1008, 0x83, 1071, 2961);
    p.movable = 1;
    Editor editor;
    editor.confirm = true;
    editor.placement = {4095, 2961, 1008, 31247};
    changesMade = 0;
    EXPECT_EQ(resizeMovePartition(p, editor.edit, screenReporter()), 0);
    const std::string screen = scene.takeScreen();
    EXPECT_NE(screen.find("Surface scan failed! No changes made!"), std::string::npos);
    EXPECT_EQ(changesMade, 1);
    EXPECT_EQ(p.start.lba, 1071u);
    EXPECT_EQ(p.end.lba, 4031u);
    EXPECT_EQ(p.table->targetLba, 1008u);
    const std::string log = scene.log();
    EXPECT_NE(log.find("\nResizing partition 2:\n\tKind of change: move\n\tNew beginning: 4095\n\tNew size: 2961\n"
                       "\tNew extended partition beginning: 1008\n\tNew extended partition end: 31247\n\n"),
              std::string::npos)
        << log;
    changesMade = 0;
}

TEST(ResizeDriver, RefusedPlacementChangesNothing) {
    JournalScene scene;
    ModelBuilder model;
    Partition& p = model.primary(0, 0x83, 1008, 2016);
    p.movable = 1;
    Editor editor;
    editor.confirm = true;
    editor.placement = {4032, 3024, 0, 0};  // a size the limits never allow
    changesMade = 0;
    EXPECT_EQ(resizeMovePartition(p, editor.edit, screenReporter()), 0);
    EXPECT_NE(scene.takeScreen().find("cannot be carried out safely"), std::string::npos);
    EXPECT_EQ(changesMade, 0);
    EXPECT_EQ(p.start.lba, 1008u);
    EXPECT_FALSE(fileExists(kRescueFileName));
}

// The refusals after the editor, as a front end without one gets them: the
// outcome and its reason, nothing journalled.
TEST(ResizeDriver, APlacementRefusedAfterTheEditorNamesItsReason) {
    struct Case {
        const char* name;
        Placement placement;
        const char* reason;
    } cases[] = {
        {"SizeTheLimitsNeverAllow", {4032, 3024, 0, 0}, "cannot be carried out safely"},
        {"ThePresentPlaceAndSize", {1008, 2016, 0, 0}, "keeps its place and size"},
    };
    for (const Case& c : cases) {
        JournalScene scene;
        ModelBuilder model;
        Partition& p = model.primary(0, 0x83, 1008, 2016);
        p.movable = 1;
        changesMade = 0;
        const ChangeResult result = carryOutPlacement(p, c.placement, screenReporter());
        EXPECT_EQ(result.outcome, ChangeOutcome::Refused) << c.name;
        EXPECT_NE(std::string(result.reason).find(c.reason), std::string::npos) << c.name << ": " << result.reason;
        EXPECT_EQ(changesMade, 0) << c.name;
        EXPECT_FALSE(fileExists(kRescueFileName)) << c.name;
    }
}

}  // namespace
