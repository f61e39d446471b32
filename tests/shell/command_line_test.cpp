// The command line's verbs on disks made by the standard tools: what they
// print, checked against sfdisk and mtools, their exit statuses, and that
// reading verbs leave the disks as they were.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "support/fixture_image.h"
#include "support/journal_files.h"
#include "support/program_run.h"

namespace {

// The info document flattened to one line a partition, for comparing with
// the tools' view.
const char kFlattenInfo[] = R"(
import json, sys
document = json.load(sys.stdin)
for disk in document["disks"]:
    print("disk", disk["path"], disk["withheld"], disk["sectors"], disk["unit"]["name"], disk["unit"]["sectors"])
    for p in disk["partitions"]:
        fat = p.get("fat")
        line = [p["number"], p["kind"], p["type"], p["start"], p["sectors"]]
        if fat:
            line += [fat["width"], fat["sectorsPerCluster"], fat["label"], fat["serial"],
                     fat["minSectors"] <= p["sectors"] <= fat["maxSectors"],
                     0 < fat["clustersToLastInUse"] <= fat["clusters"]]
        print(*line)
)";

// Reads the volume serial from minfo's output: the 8 characters after "serial number: ", whose
// length is the 15 skipped. It returns "" when minfo prints no serial.
std::string minfoSerial(const std::string& image, std::uint32_t start) {
    const ToolRun info = runTool({"minfo", "-i", mtoolsDrive(image, start), "::"});
    const auto at = info.output.find("serial number: ");
    return at == std::string::npos ? "" : info.output.substr(at + 15, 8);
}

std::string upper(std::string text) {
    // Each char goes through unsigned char, because toupper needs a value an unsigned char can
    // hold, or EOF.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// As blkid and the volume's users write it.
std::string serialWithDash(const std::string& serial) {
    // Splits the 8 digits into two groups of four, upper-cased and joined by a dash: "1a2b3c4d"
    // gives "1A2B-3C4D".
    return upper(serial.substr(0, 4)) + "-" + upper(serial.substr(4));
}

class CommandLine : public FixtureImageTest {
protected:
    // Each run gets the fixture's own state directory through --dir, no keys on standard input and
    // no extra environment.
    ProgramRun tolvane(std::vector<std::string> arguments) {
        arguments.push_back("--dir=" + directory.file("state"));
        return runProgram({arguments, "", {}});
    }
};

TEST_F(CommandLine, InfoJsonAgreesWithTheTools) {
    const FixtureImage image = build(fixtureLayout("classic"));
    // Kept to show that info reads the disk without writing to it.
    const std::string before = readFile(image.path);
    const ProgramRun run = tolvane({"info", image.path, "--json"});
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    // The JSON goes to python on standard input and comes back as one line a disk and one line a
    // partition. FAT lines end in two range checks that must both print True.
    const ToolRun flat = runTool({"python3", "-c", kFlattenInfo}, run.output);
    ASSERT_EQ(flat.exitStatus, 0) << flat.errors << run.output;

    // As the layout asks for them.
    const std::map<std::string, std::string> clusterSectors = {{"boot", "2"}, {"small", "2"}, {"data", "1"}, {"big", "1"}};
    // The disk line holds the path, "not withheld", the image's size in 512-byte sectors, and
    // cylinders of 16 x 63 = 1008 sectors as the unit.
    std::string expected = "disk " + image.path + " False " + std::to_string(readFile(image.path).size() / 512) +
                           " cylinder 1008\n";
    // Expected lines are built from the partition table as the tools read it. Each entry is
    // matched to the fixture partition with the same start and size.
    for (const TablePartition& table : readPartitionTable(image.path)) {
        const FixturePartition* fixture = nullptr;
        for (const FixturePartition& p : image.partitions) {
            if (p.start == table.start && p.sectors == table.sectors) fixture = &p;
        }
        ASSERT_NE(fixture, nullptr) << table.number;
        // Two hex digits; the tools' own JSON leaves out a leading 0.
        char type[3];
        // Lowercase two-digit hex, so type 6 is "06".
        std::snprintf(type, sizeof type, "%02x", table.type);
        expected += std::to_string(table.number) + " " + fixture->kind + " " + type + " " +
                    std::to_string(table.start) + " " + std::to_string(table.sectors);
        if (fixture->fatBits != 0) {
            // FAT partitions add their width and the cluster size the layout asked for. The label
            // is expected to be the fixture name in capitals, and the serial is minfo's in dashed
            // form. clusterSectors.at throws for a FAT partition whose name is missing from the
            // map.
            expected += " " + std::to_string(fixture->fatBits) + " " + clusterSectors.at(fixture->name) + " " +
                        upper(fixture->name) + " " + serialWithDash(minfoSerial(image.path, table.start)) + " True True";
        }
        expected += "\n";
    }
    EXPECT_EQ(flat.output, expected);
    // info must leave the image byte for byte as it was.
    EXPECT_EQ(readFile(image.path), before);
}

TEST_F(CommandLine, InfoTextNamesEachPartition) {
    const FixtureImage image = build("disk geometry=16/63 table=chs\nprimary p 06 4M fat=16 cluster=1 label=PHOTOS\n");
    const ProgramRun run = tolvane({"info", "--disk", image.path});
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    const FixturePartition& p = image.partition("p");
    EXPECT_NE(run.output.find("  1 primary  type 06h start " + std::to_string(p.start) + " sectors " +
                              std::to_string(p.sectors) + " FAT16 cluster 1 sectors"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("label \"PHOTOS\""), std::string::npos) << run.output;
}

TEST_F(CommandLine, CheckFindsWhatTheStartUpFinds) {
    const FixtureImage clean = build("disk geometry=16/63 table=chs\nprimary p 06 4M fat=16 cluster=1\n", "clean.img");
    // A clean disk prints nothing and exits 0.
    const ProgramRun none = tolvane({"check", clean.path});
    EXPECT_EQ(none.exitStatus, 0) << none.errors;
    EXPECT_EQ(none.output, "");

    // A media descriptor other than F8h is a warning about partition 1, and
    // the first FAT entry that no longer repeats it another.
    const FixtureImage bad =
        build("disk geometry=16/63 table=chs\nprimary p 06 4M fat=16 cluster=1 media=F0\n", "bad.img");
    const std::string before = readFile(bad.path);
    const ProgramRun text = tolvane({"check", bad.path});
    // Diagnostics make check exit 1 and print one line each. The FAT signature warning names the
    // sector after the partition's first.
    EXPECT_EQ(text.exitStatus, 1) << text.errors;
    EXPECT_EQ(text.output, "Warning 7: Bad media descriptor: " + bad.path + " partition 1\n" +
                               "Warning 6: FAT signature bad or missing: " + bad.path + " partition 1 at sector " +
                               std::to_string(bad.partition("p").start + 1) + "\n");

    // With --json the same two diagnostics come back, each with its severity, number, message and
    // the partition numbers it concerns.
    const ProgramRun json = tolvane({"check", bad.path, "--json"});
    EXPECT_EQ(json.exitStatus, 1) << json.errors;
    const ToolRun parsed = runTool({"python3", "-c",
                                    "import json, sys\n"
                                    "for d in json.load(sys.stdin)['diagnostics']:\n"
                                    "    print(d['severity'], d['number'], d['message'], d['partitions'])\n"},
                                   json.output);
    EXPECT_EQ(parsed.output, "warning 7 Bad media descriptor [1]\nwarning 6 FAT signature bad or missing [1]\n")
        << json.output;
    // Neither form of check writes to the disk.
    EXPECT_EQ(readFile(bad.path), before);
}

// A 40M disk of 16 x 63 geometry with one 8M FAT16 partition holding a 300000-byte file, and free
// room after it to grow into.
const char kGrowable[] = "disk 40M geometry=16/63 table=chs\n"
                        "primary p 06 8M fat=16 cluster=1\n"
                        "file p /KEEP.BIN 300000\n";

TEST_F(CommandLine, DryRunPrintsThePlanAndWritesNothing) {
    const FixtureImage image = build(kGrowable);
    const std::string before = readFile(image.path);
    const ProgramRun run = tolvane({"resize", image.path, "1", "+10MiB", "--dry-run"});
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    // 8 MiB and 10 MiB more, down to whole cylinders of 16 x 63 sectors,
    // less the first track.
    EXPECT_EQ(run.output.substr(0, run.output.find('\n')), "start 63 sectors 37233 (cylinders 0 to 36 of 1008 sectors)");
    EXPECT_NE(run.output.find(" records, "), std::string::npos) << run.output;
    EXPECT_EQ(readFile(image.path), before);
    // A dry run does not create the log file either.
    EXPECT_FALSE(fileExists(directory.file("state/kestravo.log")));
}

TEST_F(CommandLine, GrowAndMoveAreWhatTheToolsRead) {
    const FixtureImage image = build(kGrowable);
    // The file's bytes before any change, compared after each step.
    const std::string keep = readFatFile(image.path, 63, "/KEEP.BIN");
    const ProgramRun grown = tolvane({"resize", image.path, "1", "+10MiB", "--yes", "--quiet"});
    ASSERT_EQ(grown.exitStatus, 0) << grown.errors;
    ASSERT_EQ(readPartitionTable(image.path).size(), 1u);
    EXPECT_EQ(readPartitionTable(image.path)[0].sectors, 37233u);
    // The external check runs over the partition's new extent.
    const ToolRun fsck = checkFatFileSystem(image.path, 63, 37233);
    EXPECT_EQ(fsck.exitStatus, 0) << fsck.output << fsck.errors;
    EXPECT_EQ(readFatFile(image.path, 63, "/KEEP.BIN"), keep);

    const ProgramRun moved = tolvane({"move", image.path, "1", "5MiB", "--yes", "--quiet", "--json"});
    ASSERT_EQ(moved.exitStatus, 0) << moved.errors;
    const ToolRun report = runTool({"python3", "-c",
                                    "import json, sys\n"
                                    "r = json.load(sys.stdin)\n"
                                    "print(r['number'], r['old'], r['new']['start'], r['new']['sectors'],\n"
                                    "      r['new']['firstUnit'], r['new']['lastUnit'], r['steps'] > 0,\n"
                                    "      r['bytesToMove'] >= 300000, r['dryRun'])\n"},
                                   moved.output);
    // The partition moves off the first track to cylinder 10, so it starts at 10 x 1008 = 10080.
    // It keeps whole cylinders, 37233 + 63 = 37296 sectors, which is the 37 cylinders from 10 to
    // 46. dryRun prints False.
    EXPECT_EQ(report.output, "1 {'start': 63, 'sectors': 37233} 10080 37296 10 46 True True False\n") << moved.output;
    // 5 MiB is nearest the start of cylinder 10.
    const std::vector<TablePartition> table = readPartitionTable(image.path);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].start, 10080u);
    EXPECT_EQ(table[0].sectors, 37233u + 63u);
    EXPECT_EQ(checkFatFileSystem(image.path, 10080, table[0].sectors).exitStatus, 0);
    EXPECT_EQ(readFatFile(image.path, 10080, "/KEEP.BIN"), keep);
}

// A logical partition stays inside its extended partition: shrunk, then
// moved within the room it left, its files and the other partitions kept.
TEST_F(CommandLine, LogicalPartitionShrinksAndMovesInsideItsExtended) {
    const FixtureImage image = build(fixtureLayout("classic"));
    const std::string data = readFatFile(image.path, image.partition("data").start, "/WORK/DATA.TXT");
    // Partition 6 shrinks by 1 MiB, then moves forward by 2016 sectors, two cylinders, into the
    // room the shrink freed.
    const ProgramRun shrunk = tolvane({"resize", image.path, "6", "-1MiB", "--yes", "--quiet"});
    ASSERT_EQ(shrunk.exitStatus, 0) << shrunk.errors;
    const ProgramRun moved = tolvane({"move", image.path, "6", "+2016s", "--yes", "--quiet"});
    ASSERT_EQ(moved.exitStatus, 0) << moved.errors;

    std::map<unsigned, TablePartition> table;
    for (const TablePartition& p : readPartitionTable(image.path)) table[p.number] = p;
    ASSERT_EQ(table.size(), 5u);
    // 9009 sectors less 1 MiB, down to whole cylinders, two cylinders on.
    EXPECT_EQ(table[6].start, image.partition("data").start + 2016);
    EXPECT_EQ(table[6].sectors, 5985u);
    for (const char* name : {"boot", "ext", "small", "big"}) {
        const FixturePartition& p = image.partition(name);
        bool kept = false;
        // A partition counts as kept when some entry has both its start and its size.
        for (const auto& [number, entry] : table) kept = kept || (entry.start == p.start && entry.sectors == p.sectors);
        EXPECT_TRUE(kept) << name;
    }
    EXPECT_EQ(checkFatFileSystem(image.path, table[6].start, table[6].sectors).exitStatus, 0);
    EXPECT_EQ(readFatFile(image.path, table[6].start, "/WORK/DATA.TXT"), data);

    // Resizing partition 5 by nothing is refused with exit 1, even as a dry run.
    const ProgramRun same = tolvane({"resize", image.path, "5", "+0s", "--dry-run"});
    EXPECT_EQ(same.exitStatus, 1);
    EXPECT_NE(same.errors.find("keeps its place and size"), std::string::npos) << same.errors;
}

// A change cut off by a reset is exit 3 with its journal kept; no other
// change starts over it, and both the interactive start and `recover`
// complete it to the bytes an uncut run leaves.
TEST_F(CommandLine, CutChangeIsCompletedByEitherRecovery) {
    const FixtureImage whole = build(kGrowable, "whole.img");
    // The same change run to its end in another state directory gives the bytes each recovery must
    // reproduce.
    const ProgramRun uncut = runProgram(
        {{"resize", whole.path, "1", "+10MiB", "--yes", "--quiet", "--dir=" + directory.file("other")}, "", {}});
    ASSERT_EQ(uncut.exitStatus, 0) << uncut.errors;

    // Each pass gets its own state directory and image, so the two recoveries never share a
    // journal.
    for (const bool interactive : {true, false}) {
        SCOPED_TRACE(interactive ? "interactive start" : "tolvane recover");
        const std::string state = directory.file(interactive ? "state-screens" : "state-verb");
        const FixtureImage cut = build(kGrowable, interactive ? "cut1.img" : "cut2.img");
        // The fault setting cuts the run off. Exit 3 and rescue.dat in the state directory mark
        // the change as interrupted.
        const ProgramRun stopped = runProgram(
            {{"resize", cut.path, "1", "+10MiB", "--yes", "--quiet", "--dir=" + state},
             "",
             {{"TOLVANE_FAULTS", "reset-after-writes=6"}}});
        ASSERT_EQ(stopped.exitStatus, 3) << stopped.errors;
        ASSERT_TRUE(fileExists(state + "/rescue.dat"));

        // A new change on the same state directory is refused while the journal waits.
        const ProgramRun again = runProgram({{"resize", cut.path, "1", "max", "--yes", "--dir=" + state}, "", {}});
        EXPECT_EQ(again.exitStatus, 1);
        EXPECT_NE(again.errors.find("an interrupted change waits"), std::string::npos) << again.errors;

        // The interactive pass runs the screens with kRecoveryKeys. The other pass runs the
        // recover verb with --json.
        const ProgramRun recovered =
            interactive ? runOnImages({cut.path}, state, kRecoveryKeys)
                        : runProgram({{"recover", cut.path, "--yes", "--quiet", "--json", "--dir=" + state}, "", {}});
        ASSERT_EQ(recovered.exitStatus, 0) << recovered.errors;
        if (!interactive) {
            // Standard error must start with the interrupted change's description.
            EXPECT_EQ(recovered.errors.find("interrupted change: resize or move of partition 1"), 0u)
                << recovered.errors;
            // The first 29 characters of the description are "resize or move of partition 1", and
            // sys.argv[1] is the image path.
            const ToolRun report = runTool({"python3", "-c",
                                            "import json, sys\n"
                                            "r = json.load(sys.stdin)\n"
                                            "print(r['found'], r['change']['description'][:29], "
                                            "r['change']['disk'] == sys.argv[1], r['done'])\n",
                                            cut.path},
                                           recovered.output);
            EXPECT_EQ(report.output, "change resize or move of partition 1 True completed\n") << recovered.output;
        }
        EXPECT_FALSE(fileExists(state + "/rescue.dat"));
        // The recovered image must equal the uncut run's bytes exactly.
        EXPECT_TRUE(readFile(cut.path) == readFile(whole.path));
    }
    // --discard drops the journal and leaves the disk part-way.
    const FixtureImage dropped = build(kGrowable, "cut3.img");
    const std::string state = directory.file("state-discard");
    ASSERT_EQ(runProgram({{"resize", dropped.path, "1", "+10MiB", "--yes", "--quiet", "--dir=" + state},
                          "",
                          {{"TOLVANE_FAULTS", "reset-after-writes=6"}}})
                  .exitStatus,
              3);
    // Even info warns about the waiting journal.
    const ProgramRun info = runProgram({{"info", dropped.path, "--dir=" + state}, "", {}});
    EXPECT_NE(info.errors.find("a change's journal waits"), std::string::npos) << info.errors;
    const ProgramRun discarded =
        runProgram({{"recover", dropped.path, "--discard", "--yes", "--dir=" + state}, "", {}});
    // Discarding exits 0 and removes the journal; the disk's bytes are not compared, since they
    // stay part-way.
    EXPECT_EQ(discarded.exitStatus, 0) << discarded.errors;
    EXPECT_FALSE(fileExists(state + "/rescue.dat"));

    // The "other" state directory has no journal, so recover reports nothing, in text and in JSON,
    // and exits 0.
    const ProgramRun nothing = runProgram({{"recover", whole.path, "--yes", "--dir=" + directory.file("other")}, "", {}});
    EXPECT_EQ(nothing.exitStatus, 0) << nothing.errors;
    EXPECT_EQ(nothing.output, "no interrupted change\n");
    const ProgramRun nothingJson =
        runProgram({{"recover", whole.path, "--yes", "--json", "--dir=" + directory.file("other")}, "", {}});
    EXPECT_EQ(nothingJson.output, "{\n  \"found\": \"none\",\n  \"done\": \"nothing\"\n}\n");
}

// A change the placement refuses is exit 1, a request that cannot be read
// or is not confirmed exit 2; none of them writes.
TEST_F(CommandLine, ChangesRefusedWriteNothing) {
    const FixtureImage image = build(kGrowable);
    const std::string before = readFile(image.path);
    struct Case {
        std::vector<std::string> arguments;
        int exitStatus;
        std::string error;
    };
    // Only the first case is confirmed and carries a readable size. It is refused for the size the
    // file system can address.
    const Case cases[] = {
        {{"resize", image.path, "1", "500MiB", "--yes"}, 1, "larger than the partition's file system can address"},
        {{"resize", image.path, "1", "max"}, 2, "needs --yes"},
        {{"resize", image.path, "1", "12"}, 2, "needs a unit"},
        {{"move", image.path, "7", "1MiB", "--yes"}, 2, "no partition 7"},
        {{"move", image.path, "1"}, 2, "usage: tolvane move DISK PART POS"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = tolvane(c.arguments);
        EXPECT_EQ(run.exitStatus, c.exitStatus) << c.error << ": " << run.errors;
        EXPECT_NE(run.errors.find(c.error), std::string::npos) << run.errors;
    }
    // After all five refusals the image is byte for byte as before.
    EXPECT_EQ(readFile(image.path), before);
}

// The rebuild empties the partition: it is said, and needs --yes.
TEST_F(CommandLine, ClusterSizeRebuildsAnEmptyFileSystem) {
    const FixtureImage image = build(kGrowable);
    const std::string before = readFile(image.path);
    struct Case {
        std::vector<std::string> arguments;
        int exitStatus;
        std::string error;
    };
    // An unconfirmed request, a cluster size outside the listed ones and a missing partition all
    // exit 2.
    const Case refusals[] = {
        {{"cluster-size", image.path, "1", "4"}, 2, "everything in it is lost; this needs --yes"},
        {{"cluster-size", image.path, "1", "3", "--yes"}, 2, "1, 2, 4, 8, 16, 32, 64 or 128"},
        {{"cluster-size", image.path, "2", "4", "--yes"}, 2, "no partition 2"},
    };
    for (const Case& c : refusals) {
        const ProgramRun run = tolvane(c.arguments);
        EXPECT_EQ(run.exitStatus, c.exitStatus) << run.errors;
        EXPECT_NE(run.errors.find(c.error), std::string::npos) << run.errors;
    }
    EXPECT_EQ(readFile(image.path), before);

    const ProgramRun rebuilt = tolvane({"cluster-size", image.path, "1", "4", "--yes", "--quiet", "--json"});
    ASSERT_EQ(rebuilt.exitStatus, 0) << rebuilt.errors;
    const FixturePartition& p = image.partition("p");
    EXPECT_EQ(checkFatFileSystem(image.path, p.start, p.sectors).exitStatus, 0);
    const ToolRun info = runTool({"minfo", "-i", mtoolsDrive(image.path, p.start), "::"});
    EXPECT_NE(info.output.find("cluster size: 4 sectors"), std::string::npos) << info.output;
    // The report gives the partition number, the old cluster size, the new FAT width and cluster
    // size, whether there are more than 4000 clusters, and whether the partition was emptied. "1 1
    // 16 4 True True" expects FAT16 at 4 sectors.
    const ToolRun report = runTool({"python3", "-c",
                                    "import json, sys\n"
                                    "r = json.load(sys.stdin)\n"
                                    "print(r['number'], r['old']['sectorsPerCluster'], r['new']['width'],\n"
                                    "      r['new']['sectorsPerCluster'], r['new']['clusters'] > 4000, r['emptied'])\n"},
                                   rebuilt.output);
    EXPECT_EQ(report.output, "1 1 16 4 True True\n") << rebuilt.output;
    const ToolRun listing = runTool({"mdir", "-b", "-i", mtoolsDrive(image.path, p.start), "::"});
    // The 300000-byte file is gone after the rebuild.
    EXPECT_EQ(listing.output.find("KEEP"), std::string::npos) << listing.output;
}

// The start-up's refusals hold for the verbs, and a word that is no verb
// is what it was before: a disk path that does not exist.
TEST_F(CommandLine, RefusalsAndUsage) {
    const FixtureImage image = build("disk geometry=16/63 table=chs\nprimary p 06 4M fat=16 cluster=1\n");
    // A plain file, for the case where it is given as --dir and must be refused.
    writeFile(directory.file("plain"), "a file, not a directory");
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    const Case cases[] = {
        {{"info"}, "no disk given"},
        {{"info", directory.file("missing.img")}, "missing.img: not an image file or a block device"},
        {{"check", image.path, "--bogus"}, "unknown option '--bogus'"},
        {{"info", image.path, image.path}, "it is given twice"},
        {{"infos", image.path}, "infos: no such file"},
        {{"recover", image.path}, "recover needs --yes"},
        {{"info", image.path, "--scale", "2"}, "--scale is for the screens; info does not take it"},
        {{"resize", image.path, "1", "max", "--screenshots=" + directory.path()}, "--screenshots is for the screens"},
        {{"move", image.path, "1", "max", "--vga-font", "8x16"}, "--vga-font is for the screens"},
        {{"check", image.path, "--yes"}, "check does not take --yes"},
        {{"move", image.path, "1", "max", "--start", "min"}, "move does not take --start"},
        {{"info", image.path, "--dir", directory.file("plain")}, "directory"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        // Every case but the last gets the state directory. The last case's own --dir must stay
        // the plain file.
        if (arguments.back() != directory.file("plain")) arguments.push_back("--dir=" + directory.file("state"));
        const ProgramRun run = runProgram({arguments, "", {}});
        // Each refusal exits 2 and prints nothing on standard output.
        EXPECT_EQ(run.exitStatus, 2) << c.arguments.front() << ": " << run.errors;
        EXPECT_NE(run.errors.find(c.error), std::string::npos) << run.errors;
        EXPECT_EQ(run.output, "") << c.arguments.front();
    }
}

// kGrowable's disk plus a 4M partition of type 83, which has no FAT.
const char kWithLinux[] = "disk 40M geometry=16/63 table=chs\n"
                          "primary p 06 8M fat=16 cluster=1\n"
                          "file p /KEEP.BIN 300000\n"
                          "primary q 83 4M\n";

// Standard error gets the command line's own words: warnings about the
// partition, the progress with its rate, never the screens' keys or
// percentage lines; --quiet keeps the warnings only.
TEST_F(CommandLine, ChangeSpeaksInItsOwnWords) {
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "not quiet");
        const FixtureImage image = build(kWithLinux, quiet ? "quiet.img" : "told.img");
        // Moves partition 2, the one without a FAT, forward by 3 MiB.
        std::vector<std::string> arguments = {"move", image.path, "2", "+3MiB", "--yes"};
        if (quiet) arguments.push_back("--quiet");
        const ProgramRun run = tolvane(arguments);
        ASSERT_EQ(run.exitStatus, 0) << run.errors;
        const std::string warning =
            "tolvane: warning: partition 2 is not a FAT partition (type 83h): its contents are moved as they are, "
            "unread\n";
        // The warning must be the first thing on standard error.
        EXPECT_EQ(run.errors.find(warning), 0u) << run.errors;
        for (const char* screenText : {"Proceed at your own risk", "Press any key", "Percent completed"}) {
            EXPECT_EQ(run.errors.find(screenText), std::string::npos) << run.errors;
        }
        // A move of 9072 sectors, in a line a second at least at its end.
        EXPECT_EQ(run.errors.find("100%  4.4 of 4.4 MiB") != std::string::npos, !quiet) << run.errors;
        if (quiet) {
            // With --quiet, standard error holds the warning alone.
            EXPECT_EQ(run.errors, warning);
        }
        // Both runs must put partition 2 at the same start.
        EXPECT_EQ(readPartitionTable(image.path).at(1).start, 23184u);
    }
}

// --surface-scan has the sectors the change touches tried first: a sector
// that cannot be written stops it before anything is changed. Without it
// the bad sector is reported and passed over, as on the screens.
TEST_F(CommandLine, SurfaceScanIsAskedForByOption) {
    // A fault setting that makes a write fail, given to the scanned and the unscanned move alike.
    const std::map<std::string, std::string> badSector = {{"TOLVANE_FAULTS", "write=80:30000"}};
    const FixtureImage scanned = build(kWithLinux, "scanned.img");
    const std::string before = readFile(scanned.path);
    const ProgramRun refused = runProgram({{"move", scanned.path, "2", "+3MiB", "--yes", "--surface-scan",
                                            "--dir=" + directory.file("state")},
                                           "",
                                           badSector});
    // With the scan, the move exits 1 before writing: the image is unchanged and no journal is
    // left.
    EXPECT_EQ(refused.exitStatus, 1) << refused.errors;
    EXPECT_NE(refused.errors.find("tolvane: the surface scan failed"), std::string::npos) << refused.errors;
    EXPECT_TRUE(readFile(scanned.path) == before);
    EXPECT_FALSE(fileExists(directory.file("state/rescue.dat")));

    // The scan's own lines are the screens': standard output holds the
    // document alone.
    const FixtureImage passed = build(kWithLinux, "passed.img");
    const ProgramRun scannedJson = tolvane({"move", passed.path, "2", "+3MiB", "--yes", "--surface-scan", "--json"});
    EXPECT_EQ(scannedJson.exitStatus, 0) << scannedJson.errors;
    // The scan's text goes to standard error, leaving standard output to the JSON report, which
    // must parse and name partition 2.
    EXPECT_NE(scannedJson.errors.find("Checking sector integrity..."), std::string::npos) << scannedJson.errors;
    EXPECT_EQ(scannedJson.errors.find("Checking (r"), std::string::npos);
    const ToolRun parsed =
        runTool({"python3", "-c", "import json, sys\nprint(json.load(sys.stdin)['number'])\n"}, scannedJson.output);
    EXPECT_EQ(parsed.output, "2\n") << scannedJson.output;

    const FixtureImage unscanned = build(kWithLinux, "unscanned.img");
    // Without --surface-scan the same fault does not stop the move, and it reaches the same start
    // as before.
    const ProgramRun done = runProgram(
        {{"move", unscanned.path, "2", "+3MiB", "--yes", "--quiet", "--dir=" + directory.file("state")}, "", badSector});
    EXPECT_EQ(done.exitStatus, 0) << done.errors;
    EXPECT_EQ(readPartitionTable(unscanned.path).at(1).start, 23184u);
}

// With several disks a change acts on the one given bare; --disk attaches
// the others. Which one is meant must be plain.
TEST_F(CommandLine, ChangeChoosesItsDiskAmongSeveral) {
    const FixtureImage first = build(kGrowable, "first.img");
    const FixtureImage second = build(kGrowable, "second.img");
    const std::string firstBefore = readFile(first.path);
    // first.img is attached by --disk, and second.img, given bare, is the one resized; first.img
    // must stay untouched.
    const ProgramRun grown = tolvane({"resize", "--disk", first.path, second.path, "1", "+10MiB", "--yes", "--quiet"});
    ASSERT_EQ(grown.exitStatus, 0) << grown.errors;
    EXPECT_EQ(readPartitionTable(second.path).at(0).sectors, 37233u);
    EXPECT_TRUE(readFile(first.path) == firstBefore);

    const std::string secondBefore = readFile(second.path);
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } ambiguous[] = {
        {{"resize", first.path, second.path, "1", "max", "--dry-run"}, "2 disks are given, 2 of them bare"},
        {{"move", "--disk", first.path, "--disk", second.path, "1", "max", "--dry-run"},
         "2 disks are given, none of them bare"},
        {{"cluster-size", first.path, second.path, "1", "4", "--yes"}, "given bare as DISK"},
    };
    // Two bare disks, no bare disk, or two bare disks for cluster-size all exit 2, and neither
    // image changes.
    for (const auto& c : ambiguous) {
        const ProgramRun run = tolvane(c.arguments);
        EXPECT_EQ(run.exitStatus, 2) << run.errors;
        EXPECT_NE(run.errors.find(c.error), std::string::npos) << run.errors;
    }
    EXPECT_TRUE(readFile(first.path) == firstBefore);
    EXPECT_TRUE(readFile(second.path) == secondBefore);
}

// A file system larger than its partition withholds the disk: check says
// so, in text and JSON, and no change is made to it.
TEST_F(CommandLine, WithheldDiskIsNamedAndKeptFromChanges) {
    const FixtureImage image = build(kGrowable);
    const std::uint32_t start = image.partition("p").start;
    std::string bytes = readFile(image.path);
    // The boot sector's 16-bit sector count, one sector more than the partition.
    const std::uint32_t claimed = image.partition("p").sectors + 1;
    // The 16-bit total sector count at offsets 19 and 20, little-endian, set one sector past the
    // partition's end.
    bytes[start * 512 + 19] = static_cast<char>(claimed & 0xFF);
    bytes[start * 512 + 20] = static_cast<char>(claimed >> 8);
    writeFile(image.path, bytes);

    const ProgramRun text = tolvane({"check", image.path});
    EXPECT_EQ(text.exitStatus, 1);
    EXPECT_NE(text.output.find("Error 12: Filesystem size exceeds partition boundaries: " + image.path +
                               " partition 1\n"),
              std::string::npos)
        << text.output;
    // The text names the disk as withheld after the diagnostic.
    EXPECT_NE(text.output.find(image.path + " is withheld from changes\n"), std::string::npos) << text.output;

    const ProgramRun json = tolvane({"check", image.path, "--json"});
    EXPECT_EQ(json.exitStatus, 1);
    // The JSON marks the one disk withheld and lists Error 12 as its first diagnostic.
    const ToolRun parsed = runTool({"python3", "-c",
                                    "import json, sys\n"
                                    "r = json.load(sys.stdin)\n"
                                    "print([(d['path'] == sys.argv[1], d['withheld']) for d in r['disks']])\n"
                                    "print([(d['number'], d['message']) for d in r['diagnostics']][0])\n",
                                    image.path},
                                   json.output);
    EXPECT_EQ(parsed.output, "[(True, True)]\n(12, 'Filesystem size exceeds partition boundaries')\n") << json.output;

    // A move on the withheld disk exits 1 and names the disk.
    const ProgramRun change = tolvane({"move", image.path, "1", "+1MiB", "--yes"});
    EXPECT_EQ(change.exitStatus, 1);
    EXPECT_NE(change.errors.find(image.path + " is withheld from changes"), std::string::npos) << change.errors;
    // Compared with the altered bytes, so any write by the refused move fails the test.
    EXPECT_EQ(readFile(image.path), bytes);
}

}  // namespace
