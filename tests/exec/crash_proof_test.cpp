// The crash-safety proof: for every journal here, the machine loses power
// after each of the run's sector writes in turn (in the middle of some of
// them, once more while it resumes, or with a rehearsal under /readonly
// before the recovery), the next start completes the journal, and the image
// must come out byte for byte as an uninterrupted run leaves it.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "base/little_endian.h"
#include "exec/rescue_file.h"
#include "platform/journal_disks.h"
#include "support/fixture_image.h"
#include "support/journal_files.h"
#include "support/program_run.h"
#include "support/resize_images.h"

namespace {

// The exit status of a run whose machine lost power through a fault.
constexpr int kPowerLost = 3;
constexpr std::uint32_t kSavedCmos = 0x00A1B2C3;
constexpr std::uint32_t kPatternSectors = 1024;

struct Journal {
    std::string image;                  // the disk before the journal
    std::vector<RescueRecord> records;
    // Checks of the uninterrupted result by independent means; empty when
    // the comparison is all there is.
    std::function<void(const std::string& imagePath)> check;
};

// The file system facts a FAT conversion record needs, from the boot sector.
struct FatArea {
    std::uint32_t fatStart = 0;
    std::uint32_t entries = 0;
    std::uint32_t fatSectors = 0;
};

FatArea fatAreaOf(const std::string& imagePath, std::uint32_t partitionStart) {
    const auto boot = readImageSector(imagePath, partitionStart);
    const std::uint32_t perCluster = boot[13];
    const std::uint32_t reserved = loadLe16(boot.data(), 14);
    const std::uint32_t fats = boot[16];
    const std::uint32_t rootSectors = (loadLe16(boot.data(), 17) * 32u + 511) / 512;
    const std::uint32_t total = loadLe16(boot.data(), 19) != 0 ? loadLe16(boot.data(), 19) : loadLe32(boot.data(), 32);
    const std::uint32_t perFat = loadLe16(boot.data(), 22);
    const std::uint32_t clusters = (total - reserved - fats * perFat - rootSectors) / perCluster;
    return {partitionStart + reserved, clusters + 2, perFat};
}

Journal fatJournal(unsigned bits, const std::string& directory) {
    const std::string path = directory + "/fat.img";
    const std::string layout = bits == 16 ? "disk 4M geometry=16/63\nprimary p 06 3M fat=16 cluster=1\n"
                                          : "disk 1M geometry=16/63\nprimary p 01 600K fat=12 cluster=1\n";
    // Files enough to fill the first FAT sectors with chains.
    const FixtureImage built = buildImage(layout + "file p /ONE.TXT 9000\nfile p /TWO.TXT 500K\n", path);
    const FatArea area = fatAreaOf(path, built.partition("p").start);
    Journal journal{readFile(path), {}, {}};
    if (bits == 16) {
        journal.records = {fatRecord(KindFat16To12, area.fatStart, area.entries, area.fatSectors)};
    } else {
        // Sixteen-bit entries need more room: the area runs on into the
        // second FAT.
        const std::uint32_t wide = (area.entries * 2 + 511) / 512;
        journal.records = {fatRecord(KindFat12To16, area.fatStart, area.entries, wide)};
    }
    return journal;
}

// A FAT partition moved up by 200 sectors with its table entry and its
// boot sector's hidden sectors patched: afterwards fsck.fat must find it
// clean and mtools must read its file.
Journal movedPartitionJournal(const std::string& directory) {
    const std::string path = directory + "/moved.img";
    const FixtureImage built =
        buildImage("disk 2M geometry=16/63\nprimary p 01 1M fat=12 cluster=1\nfile p /DATA.TXT 30000\n", path);
    const FixturePartition& p = built.partition("p");
    const std::uint32_t moved = p.start + 200;
    Journal journal{readFile(path),
                    {moveRecord(p.start, moved, p.sectors), patchRecord(p.tableSector, 0x1BE + 8, 4, moved),
                     patchRecord(moved, 0x1C, 4, moved)},
                    {}};
    journal.check = [moved, sectors = p.sectors](const std::string& imagePath) {
        const ToolRun fsck = checkFatFileSystem(imagePath, moved, sectors);
        EXPECT_EQ(fsck.exitStatus, 0) << fsck.output << fsck.errors;
        EXPECT_EQ(readFatFile(imagePath, moved, "/DATA.TXT"), fixtureFileContent("/DATA.TXT", 30000));
        const std::vector<TablePartition> table = readPartitionTable(imagePath);
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(table[0].start, moved);
    };
    return journal;
}

// A resize or move planned by the real planner on a fixture image; the
// uninterrupted result must satisfy fsck.fat, mtools and sfdisk.
Journal resizeJournal(const std::string& directory, const std::string& layout, const CylinderPlacement& where) {
    const std::string path = directory + "/resize.img";
    const FixtureImage built = buildImage(layout, path);
    Journal journal{readFile(path), planOnImage(built, "p", where), {}};
    journal.check = [layout](const std::string& imagePath) {
        const ToolRun verify = runTool({"sfdisk", "--verify", imagePath});
        EXPECT_EQ(verify.exitStatus, 0) << verify.output << verify.errors;
        const std::vector<TablePartition> table = readPartitionTable(imagePath);
        ASSERT_EQ(table.size(), 1u);
        const ToolRun fsck = checkFatFileSystem(imagePath, table[0].start, table[0].sectors);
        EXPECT_EQ(fsck.exitStatus, 0) << fsck.output << fsck.errors;
        const auto files = filesOf(layout);
        for (const auto& [path, size] : files.at("p")) {
            EXPECT_EQ(readFatFile(imagePath, table[0].start, path), fixtureFileContent(path, size)) << path;
        }
    };
    return journal;
}

// Cylinders of 144 sectors, so that a move by one cylinder overlaps the
// data it moves.
const std::string kSmallCylinders = "disk 5M geometry=4/36 table=chs\n";
const std::string kResizeFiles = "dir p /SUB\nfile p /SUB/DEEP.TXT 30000\nfile p /A.BIN 60000\nfile p /B.BIN 50000\n"
                                 "delete p /A.BIN\nfile p /FRAG.BIN 90000\n";
const std::string kFat16AtCylinder4 = kSmallCylinders + "primary p 06 60c fat=16 cluster=1 gap=4c\n" + kResizeFiles;

// Inside the first track of every geometry here (the smallest has 36
// sectors), as the journal's writer puts it.
constexpr std::uint32_t kCounterSector = 35;

struct ProofCase {
    const char* name;
    std::function<Journal(const std::string& directory)> build;
};

const ProofCase kProofCases[] = {
    {"OverlappingMovesByOneSector",
     [](const std::string&) {
         return Journal{patternImage(kPatternSectors), {moveRecord(200, 201, 12), moveRecord(401, 400, 12)}, {}};
     }},
    {"OverlappingMovesByAFewSectors",
     [](const std::string&) {
         return Journal{patternImage(kPatternSectors),
                        {moveRecord(200, 203, 20), moveRecord(500, 495, 23), moveRecord(600, 640, 200)},
                        {}};
     }},
    {"MovesFartherThanTheirCount",
     [](const std::string&) {
         return Journal{patternImage(kPatternSectors), {moveRecord(100, 400, 150), moveRecord(700, 600, 95)}, {}};
     }},
    {"ZeroRunsAndPatches",
     [](const std::string&) {
         return Journal{patternImage(kPatternSectors),
                        {zeroRecord(300, 450), zeroRecord(10, 10), patchRecord(500, 0, 1, 0xAB),
                         patchRecord(500, 510, 2, 0xBEEF), patchRecord(501, 100, 4, 0x11223344),
                         patchRecord(502, 7, 3, 1)},
                        {}};
     }},
    {"Fat16To12OnARealFat", [](const std::string& directory) { return fatJournal(16, directory); }},
    {"Fat12To16OnARealFat", [](const std::string& directory) { return fatJournal(12, directory); }},
    {"MovedPartitionStaysClean", movedPartitionJournal},
    {"ResizeMoveDownWithOverlap",
     [](const std::string& directory) { return resizeJournal(directory, kFat16AtCylinder4, {3, 62}); }},
    {"ResizeMoveUpWithOverlap",
     [](const std::string& directory) { return resizeJournal(directory, kFat16AtCylinder4, {5, 64}); }},
    {"ResizeFat16ShrunkIntoFat12",
     [](const std::string& directory) {
         return resizeJournal(directory, kSmallCylinders + "primary p 06 60c fat=16 cluster=1\n" + kResizeFiles, {0, 30});
     }},
    {"ResizeFat12GrownIntoFat16",
     [](const std::string& directory) {
         return resizeJournal(directory, kSmallCylinders + "primary p 01 20c fat=12 cluster=1\n" + kResizeFiles, {0, 59});
     }},
};

// What the uninterrupted run leaves, and how many sector writes it makes.
struct Reference {
    std::string image;
    int writes = 0;
};

class CrashProof : public FixtureImageTest, public ::testing::WithParamInterface<ProofCase> {
protected:
    void SetUp() override {
        FixtureImageTest::SetUp();
        if (IsSkipped()) return;
        journal = GetParam().build(directory.path());
        image = directory.file("disk.img");
        // Rewritten in place for every run, the image keeps its inode, so
        // one record of its disk serves every run.
        writeFile(image, journal.image);
        TemporaryDirectory identityDirectory;
        writeJournal(identityDirectory.path(), journal.records, kSavedCmos, kCounterSector);
        writeJournalIdentity(identityDirectory.path(), {image});
        identity = readFile(identityDirectory.file(kJournalIdentityFileName));
        // The image as the journal's writer leaves it: with the change's mark.
        journal.image = readFile(image);
    }

    // The image as the journal found it, the journal complete beside it
    // and the marker at 0, as closing the journal leaves them.
    void startOver(const TemporaryDirectory& programDirectory) {
        writeFile(image, journal.image);
        writeJournal(programDirectory.path(), journal.records, kSavedCmos, kCounterSector);
        writeFile(programDirectory.file(kJournalIdentityFileName), identity);
        setNvramMarker(programDirectory.path(), 0);
        std::remove(programDirectory.file("kestravo.log").c_str());
    }
    ProgramRun run(const TemporaryDirectory& programDirectory, const std::string& faults = "") {
        return runOnImages({image}, programDirectory.path(), kRecoveryKeys, faults);
    }
    bool losesPowerAt(int write) {
        TemporaryDirectory programDirectory;
        startOver(programDirectory);
        return run(programDirectory, "reset-after-writes=" + std::to_string(write)).exitStatus == kPowerLost;
    }
    // The uninterrupted run, made once per journal; its writes are counted
    // by cutting the power at ever later ones.
    const Reference& reference() {
        static std::map<std::string, Reference> done;
        Reference& found = done[GetParam().name];
        if (!found.image.empty()) return found;
        int high = 64;
        while (losesPowerAt(high)) high *= 2;
        int low = 0;  // the power is lost at write `low`; not at `high`
        while (high - low > 1) {
            const int middle = (low + high) / 2;
            (losesPowerAt(middle) ? low : high) = middle;
        }
        TemporaryDirectory programDirectory;
        startOver(programDirectory);
        EXPECT_EQ(run(programDirectory).exitStatus, 0);
        EXPECT_EQ(nvramMarker(programDirectory.path()), kSavedCmos);
        found = {readFile(image), low};
        return found;
    }
    // After the last run: the image as the uninterrupted run left it and
    // no journal left to recover.
    void expectFinished(const TemporaryDirectory& programDirectory, const std::string& what) {
        EXPECT_TRUE(readFile(image) == reference().image) << what << ": the image differs";
        const std::string path = programDirectory.file(kRescueFileName);
        EXPECT_FALSE(fileExists(path) && readFile(path).starts_with("{")) << what << ": a journal is left";
    }

    Journal journal;
    std::string image;
    std::string identity;
};

TEST_P(CrashProof, EveryResetEndsInTheUninterruptedResult) {
    const Reference& uninterrupted = reference();
    ASSERT_GT(uninterrupted.writes, 0);
    ASSERT_NE(uninterrupted.image, journal.image);
    if (journal.check) {
        writeFile(image, uninterrupted.image);
        journal.check(image);
    }
    for (int n = 1; n <= uninterrupted.writes; ++n) {
        TemporaryDirectory programDirectory;
        startOver(programDirectory);
        ASSERT_EQ(run(programDirectory, "reset-after-writes=" + std::to_string(n)).exitStatus, kPowerLost);
        // Now and then a rehearsal under /readonly comes first: it must
        // leave everything the recovery needs as it was.
        if (n % 3 == 1) {
            const std::string cutOff = readFile(image);
            ASSERT_EQ(runOnImages({image}, programDirectory.path(), kRecoveryKeys, "", {"/readonly"}).exitStatus, 0);
            ASSERT_TRUE(readFile(image) == cutOff);
        }
        // Every third time the resumed run loses power too, early in it.
        if (n % 3 == 0) {
            const ProgramRun second = run(programDirectory, "reset-after-writes=" + std::to_string(1 + n % 4));
            ASSERT_TRUE(second.exitStatus == kPowerLost || second.exitStatus == 0);
        }
        ASSERT_EQ(run(programDirectory).exitStatus, 0);
        expectFinished(programDirectory, "reset after write " + std::to_string(n));
        if (HasFailure()) return;
    }
}

TEST_P(CrashProof, TornWritesEndInTheUninterruptedResult) {
    for (int n = 1; n <= reference().writes; n += 2) {
        TemporaryDirectory programDirectory;
        startOver(programDirectory);
        ASSERT_EQ(run(programDirectory, "reset-torn=" + std::to_string(n)).exitStatus, kPowerLost);
        ASSERT_EQ(run(programDirectory).exitStatus, 0);
        expectFinished(programDirectory, "write " + std::to_string(n) + " torn");
        if (HasFailure()) return;
    }
}

TEST_P(CrashProof, ReadOnlyRunLeavesTheImageAsItWas) {
    TemporaryDirectory programDirectory;
    startOver(programDirectory);
    const ProgramRun readOnly = runOnImages({image}, programDirectory.path(), kRecoveryKeys, "", {"/readonly"});
    EXPECT_EQ(readOnly.exitStatus, 0);
    EXPECT_TRUE(readFile(image) == journal.image);
    EXPECT_EQ(nvramMarker(programDirectory.path()), 0u);
}

void PrintTo(const ProofCase& proof, std::ostream* out) { *out << proof.name; }

INSTANTIATE_TEST_SUITE_P(Journals, CrashProof, ::testing::ValuesIn(kProofCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
