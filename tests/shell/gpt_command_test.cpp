// GUID partition tables through the command line: what info says of them,
// and changes checked by sgdisk, sfdisk, fsck.fat and mtools: the EFI
// system partition grown after its neighbour moved up, the backup moved to
// the end of a grown image, a damaged copy rewritten, a hybrid table's
// mirror kept up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/little_endian.h"
#include "support/gpt_image.h"
#include "support/journal_files.h"
#include "support/program_run.h"

namespace {

using namespace std::string_literals;

class GptCommands : public FixtureImageTest {
protected:
    ProgramRun tolvane(std::vector<std::string> arguments) {
        arguments.push_back("--dir=" + directory.file("state"));
        return runProgram({arguments, "", {}});
    }

    std::string image() const { return directory.file("gpt.img"); }

    // A 100 MiB ESP, a neighbour after it, free space after that.
    GptDump makeEspDisk(std::uint32_t mib = 600) {
        return buildGptImage(image(), mib,
                             {{kEspType, 100, "EFI system partition", 32, 300000, 0},
                              {kLinuxType, 16, "neighbour", 0, 0, 0}});
    }

    void expectSound(const GptDump& before, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& places) {
        EXPECT_EQ(gptProblems(image()), "");
        const GptDump after = dumpGpt(image());
        EXPECT_EQ(after.labelId, before.labelId);
        ASSERT_EQ(after.rows.size(), places.size());
        for (std::size_t i = 0; i < places.size(); ++i) {
            EXPECT_EQ(after.rows[i].start, places[i].first) << i;
            EXPECT_EQ(after.rows[i].sectors, places[i].second) << i;
            EXPECT_EQ(after.rows[i].uuid, before.rows[i].uuid);
            EXPECT_EQ(after.rows[i].type, before.rows[i].type);
            EXPECT_EQ(after.rows[i].name, before.rows[i].name);
        }
    }
};

const char kFlattenGpt[] = R"(
import json, sys
disk = json.load(sys.stdin)["disks"][0]
print(disk["gpt"]["diskGuid"], disk["gpt"]["primarySound"], disk["gpt"]["backupSound"])
for p in disk["partitions"]:
    g = p["gpt"]
    print(p["number"], p["kind"], p["start"], p["sectors"], g["type"], g["typeName"], g["name"], g["guid"],
          p.get("fat", {}).get("width"))
)";

TEST_F(GptCommands, InfoNamesTypesNamesAndGuids) {
    const GptDump dump = makeEspDisk();
    const ProgramRun run = tolvane({"info", image(), "--json"});
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    const ToolRun flat = runTool({"python3", "-c", kFlattenGpt}, run.output);
    ASSERT_EQ(flat.exitStatus, 0) << flat.errors << run.output;
    const std::string expected = dump.labelId + " True True\n" + "1 gpt 2048 204800 " + kEspType +
                                 " EFI System EFI system partition " + dump.rows[0].uuid + " 32\n" +
                                 "2 gpt 206848 32768 " + kLinuxType + " Linux filesystem neighbour " +
                                 dump.rows[1].uuid + " None\n";
    EXPECT_EQ(flat.output, expected);

    const ProgramRun text = tolvane({"info", image()});
    EXPECT_NE(text.output.find("  1 gpt      type " + std::string(kEspType) +
                               " (EFI System) start 2048 sectors 204800 name \"EFI system partition\""),
              std::string::npos)
        << text.output;
}

// The workflow of the manual: the neighbour moved up, the ESP grown to
// 500 MiB in its place, with two commands.
TEST_F(GptCommands, EspGrowsAfterItsNeighbourMovesUp) {
    const GptDump before = makeEspDisk();
    const std::string keep = readFatFile(image(), 2048, "/KEEP.BIN");
    const ProgramRun moved = tolvane({"move", image(), "2", "501MiB", "--yes", "--quiet"});
    ASSERT_EQ(moved.exitStatus, 0) << moved.errors << moved.output;
    expectSound(before, {{2048, 204800}, {501 * 2048, 32768}});

    const ProgramRun grown = tolvane({"resize", image(), "1", "500MiB", "--yes", "--quiet"});
    ASSERT_EQ(grown.exitStatus, 0) << grown.errors << grown.output;
    expectSound(before, {{2048, 500 * 2048}, {501 * 2048, 32768}});
    const ToolRun fsck = checkFatFileSystem(image(), 2048, 500 * 2048);
    EXPECT_EQ(fsck.exitStatus, 0) << fsck.output << fsck.errors;
    EXPECT_EQ(readFatFile(image(), 2048, "/KEEP.BIN"), keep);
    const ToolRun minfo = runTool({"minfo", "-i", mtoolsDrive(image(), 2048), "::"});
    EXPECT_NE(minfo.output.find("big size: 1024000 sectors"), std::string::npos) << minfo.output;
}

// The same from the menu: the neighbour (no FAT: two notices, then moved)
// to the end with End, the ESP grown up to it with End.
TEST_F(GptCommands, EspGrowsFromTheMenu) {
    const GptDump before = makeEspDisk();
    const std::string keep = readFatFile(image(), 2048, "/KEEP.BIN");
    const std::string state = directory.file("menu");
    ASSERT_EQ(runOnImages({image()}, state, " 12\r  \0O\ryn 4  "s, "", {"/textmode"}).exitStatus, 0);
    ASSERT_EQ(runOnImages({image()}, state, " 11\r\0O\ryn 4  "s, "", {"/textmode"}).exitStatus, 0);
    // The neighbour in the disk's last whole MiBs, the ESP up to it.
    const std::uint32_t neighbour = (600 - 1 - 16) * 2048;
    expectSound(before, {{2048, neighbour - 2048}, {neighbour, 32768}});
    EXPECT_EQ(checkFatFileSystem(image(), 2048, neighbour - 2048).exitStatus, 0);
    EXPECT_EQ(readFatFile(image(), 2048, "/KEEP.BIN"), keep);
}

// A grown image: the room after the old end is used only when the backup
// moves to the new end (--grow-table); the protective entry follows.
TEST_F(GptCommands, GrowTableMovesTheBackupToTheNewEnd) {
    const GptDump before =
        buildGptImage(image(), 64, {{kEspType, 40, "EFI system partition", 32, 5000, 0}});
    ASSERT_EQ(runTool({"truncate", "-s", "128M", image()}).exitStatus, 0);
    const ProgramRun kept = tolvane({"resize", image(), "1", "max", "--yes", "--quiet"});
    ASSERT_EQ(kept.exitStatus, 0) << kept.errors;
    // Up to the whole MiBs before the old backup.
    EXPECT_EQ(dumpGpt(image()).rows[0].sectors, 62u * 2048);

    const ProgramRun grown = tolvane({"resize", image(), "1", "max", "--yes", "--quiet", "--grow-table"});
    ASSERT_EQ(grown.exitStatus, 0) << grown.errors;
    expectSound(before, {{2048, 126 * 2048}});
    EXPECT_EQ(dumpGpt(image()).lastLba, 128u * 2048 - 34);
    const auto mbr = readImageSector(image(), 0);
    EXPECT_EQ(loadLe32(mbr.data(), 0x1BE + 12), 128u * 2048 - 1);
    EXPECT_EQ(checkFatFileSystem(image(), 2048, 126 * 2048).exitStatus, 0);
}

// A damaged primary copy: the backup is read, and the change writes both
// copies sound again.
TEST_F(GptCommands, ChangeRewritesADamagedCopy) {
    const GptDump before = makeEspDisk(300);
    auto header = loadSector(image(), 1);
    header[0] ^= 0xFF;
    storeSector(image(), 1, header);
    const ProgramRun check = tolvane({"check", image()});
    EXPECT_NE(check.output.find("Primary GPT header or entry array damaged, backup used"), std::string::npos)
        << check.output;
    const ProgramRun moved = tolvane({"move", image(), "2", "200MiB", "--yes", "--quiet"});
    ASSERT_EQ(moved.exitStatus, 0) << moved.errors;
    expectSound(before, {{2048, 204800}, {200 * 2048, 32768}});
}

// A hybrid table (sgdisk -h) mirrors the ESP in the master boot record:
// the mirror follows the partition.
TEST_F(GptCommands, HybridMirrorFollows) {
    const GptDump before = makeEspDisk();
    ASSERT_EQ(runTool({"sgdisk", "-h", "1", image()}).exitStatus, 0);
    ASSERT_EQ(tolvane({"move", image(), "2", "300MiB", "--yes", "--quiet"}).exitStatus, 0);
    const ProgramRun grown = tolvane({"resize", image(), "1", "+50MiB", "--yes", "--quiet"});
    ASSERT_EQ(grown.exitStatus, 0) << grown.errors;
    expectSound(before, {{2048, 150 * 2048}, {300 * 2048, 32768}});
    const auto mbr = readImageSector(image(), 0);
    bool mirrored = false;
    for (std::uint32_t slot = 0; slot < 4; ++slot) {
        const std::uint32_t entry = 0x1BE + 16 * slot;
        if (mbr[entry + 4] == 0 || mbr[entry + 4] == 0xEE) continue;
        EXPECT_EQ(loadLe32(mbr.data(), entry + 8), 2048u);
        EXPECT_EQ(loadLe32(mbr.data(), entry + 12), 150u * 2048);
        mirrored = true;
    }
    EXPECT_TRUE(mirrored);
}

// The screens: the list flags the partitions G with their type's name, the
// information page names the entry; on a grown image the editor asks to
// move the backup to the end, and with yes the ESP grows to it.
TEST_F(GptCommands, ScreensNameTheTableAndAskToGrowIt) {
    const GptDump before = buildGptImage(image(), 64, {{kEspType, 40, "EFI system partition", 32, 5000, 0}});
    const ProgramRun info = runOnImages({image()}, directory.file("screens"), " 31\r    4  ", "", {"/textmode"});
    const std::string shown = plainText(info.output);
    EXPECT_NE(shown.find(" 1  G *#   0   EFI System"), std::string::npos) << shown;
    EXPECT_NE(shown.find("G=GUID partition table"), std::string::npos);
    EXPECT_NE(shown.find("Name: EFI system partition"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Partition GUID: " + before.rows[0].uuid), std::string::npos) << shown;

    ASSERT_EQ(runTool({"truncate", "-s", "96M", image()}).exitStatus, 0);
    const ProgramRun grown =
        runOnImages({image()}, directory.file("screens"), " 11\ry\0O\ryn 4  "s, "", {"/textmode"});
    EXPECT_NE(plainText(grown.output).find("Move the backup to the end of the disk"), std::string::npos)
        << plainText(grown.output);
    expectSound(before, {{2048, 94 * 2048}});
}

}  // namespace
