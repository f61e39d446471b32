// The FAT analysis of disks partitioned and formatted by the real tools,
// compared with what minfo, mshowfat and fsck.fat say of the same images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "disk/diagnostic_rows.h"
#include "disk/fat_analysis.h"
#include "disk/fat_test_disks.h"
#include "disk/partition_scan.h"
#include "platform/file_disk.h"
#include "support/bios_disks.h"
#include "support/fixture_image.h"

namespace {

// The sector count is the end position (the file is opened at its end) divided by 512, so a
// trailing partial sector is dropped. Only sectors holding a nonzero byte are copied; the others
// stay as SectorImage created them.
SectorImage loadImage(const std::string& path) {
    std::ifstream stream(path, std::ios::binary | std::ios::ate);
    SectorImage image(static_cast<std::uint32_t>(stream.tellg() / 512));
    stream.seekg(0);
    std::array<char, 512> bytes{};
    for (std::uint32_t lba = 0; lba < image.sectorCount; ++lba) {
        stream.read(bytes.data(), bytes.size());
        if (std::any_of(bytes.begin(), bytes.end(), [](char b) { return b != 0; })) {
            std::copy(bytes.begin(), bytes.end(), image.sector(lba));
        }
    }
    return image;
}

// minfo's "key: value" and "key=value" lines.
std::map<std::string, std::string> minfoFacts(const std::string& path, std::uint32_t start) {
    // A nonzero exit status fails the test, but whatever output there is still gets parsed.
    const ToolRun run = runTool({"minfo", "-i", mtoolsDrive(path, start)});
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    std::map<std::string, std::string> facts;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        // A line is split at its first ": ", or failing that at its first "="; a line with neither
        // is skipped.
        std::size_t cut = line.find(": ");
        std::size_t skip = 2;
        if (cut == std::string::npos) {
            cut = line.find('=');
            skip = 1;
        }
        if (cut == std::string::npos) continue;
        std::string value = line.substr(cut + skip);
        // Any value of two or more characters that starts with a quote loses its first and last
        // characters, so key="ABC" gives ABC.
        if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
        // emplace keeps the first value when a key repeats.
        facts.emplace(line.substr(0, cut), value);
    }
    return facts;
}

// A missing key fails the test and yields 0, so the comparison that follows also fails unless 0
// was expected. Base 16 is passed for the media byte and the serial number.
std::uint32_t number(const std::map<std::string, std::string>& facts, const std::string& key, int base = 10) {
    const auto it = facts.find(key);
    if (it == facts.end()) {
        ADD_FAILURE() << "minfo did not say " << key;
        return 0;
    }
    return static_cast<std::uint32_t>(std::stoul(it->second, nullptr, base));
}

// The numbers in text, in order ("<61-80> <111-139>" gives 61 80 111 139).
std::vector<std::uint32_t> numbersIn(const std::string& text) {
    std::vector<std::uint32_t> numbers;
    // Non-digits are skipped one at a time; stoul reads a whole run of digits and reports its
    // length, so i jumps past the run.
    for (std::size_t i = 0; i < text.size();) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        numbers.push_back(static_cast<std::uint32_t>(std::stoul(text.substr(i), &length)));
        i += length;
    }
    return numbers;
}

// The highest cluster of any file or directory, by mshowfat, which prints
// a name's chain as runs: "::/FRAG.BIN <61-80> <111-139>".
std::uint32_t lastClusterInUse(const std::string& path, std::uint32_t start, std::uint32_t rootCluster) {
    // Directory names lose their trailing slash before being passed to mshowfat. Names whose
    // output has no "<" are skipped. Starting from rootCluster counts the root even when no file
    // is listed.
    const std::string drive = mtoolsDrive(path, start);
    const ToolRun listing = runTool({"mdir", "-i", drive, "-/", "-b", "::/"});
    std::uint32_t last = rootCluster;
    std::istringstream names(listing.output);
    for (std::string name; std::getline(names, name);) {
        if (!name.empty() && name.back() == '/') name.pop_back();
        const std::string chain = runTool({"mshowfat", "-i", drive, name}).output;
        const std::size_t runs = chain.find('<');
        if (runs == std::string::npos) continue;
        for (const std::uint32_t cluster : numbersIn(chain.substr(runs))) last = std::max(last, cluster);
    }
    return last;
}

// fsck.fat -n: clean, and the cluster count it found ("7 files, 138/8486
// clusters").
std::uint32_t checkedClusterCount(const std::string& path, const FixturePartition& partition) {
    // The count is the digits between ' clusters' and the last '/' before it. If ' clusters' is
    // absent, rfind searches the whole string, and the npos check then catches it.
    const ToolRun run = checkFatFileSystem(path, partition.start, partition.sectors);
    EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
    const std::size_t end = run.output.find(" clusters");
    const std::size_t slash = run.output.rfind('/', end);
    if (end == std::string::npos || slash == std::string::npos) {
        ADD_FAILURE() << "fsck.fat said " << run.output;
        return 0;
    }
    return static_cast<std::uint32_t>(std::stoul(run.output.substr(slash + 1, end - slash - 1)));
}

void expectAgreesWithTools(const std::string& path, const FixturePartition& fixture, const FatInfo& f) {
    SCOPED_TRACE(fixture.name);
    const auto facts = minfoFacts(path, fixture.start);
    const bool fat32 = fixture.fatBits == 32;
    EXPECT_EQ(f.fatBits, fixture.fatBits);
    EXPECT_EQ(f.sectorsPerCluster, number(facts, "cluster size"));
    EXPECT_EQ(f.reservedSectors, number(facts, "reserved (boot) sectors"));
    EXPECT_EQ(f.fatCount, number(facts, "fats"));
    EXPECT_EQ(f.rootEntries, number(facts, "max available root directory slots"));
    // FAT32 keeps its FAT length in the 32-bit field, which minfo prints as "Big fatlen"; FAT12
    // and FAT16 use the 16-bit field.
    EXPECT_EQ(fat32 ? f.sectorsPerFat32 : f.sectorsPerFat16, number(facts, fat32 ? "Big fatlen" : "sectors per fat"));
    // minfo shows only the low 16 bits; the full value is checked by the
    // absence of the hidden-sectors warning.
    EXPECT_EQ(f.hiddenSectors & 0xFFFF, number(facts, "hidden sectors"));
    // A nonzero 16-bit total field means the total is compared with minfo's "small size";
    // otherwise it is compared with "big size".
    EXPECT_EQ(f.totalSectors, number(facts, f.totalSectors16 != 0 ? "small size" : "big size"));
    EXPECT_EQ(f.mediaDescriptor, number(facts, "media descriptor byte", 16));
    EXPECT_EQ(f.sectorsPerTrack, number(facts, "sectors per track"));
    EXPECT_EQ(f.heads, number(facts, "heads"));
    EXPECT_EQ(f.serialNumber, number(facts, "serial number", 16));
    EXPECT_EQ(std::string(f.volumeLabel), facts.at("disk label"));
    EXPECT_EQ(std::string(f.fileSystemId), facts.at("disk type"));
    if (fat32) {
        EXPECT_EQ(f.rootCluster, number(facts, "rootCluster"));
        EXPECT_EQ(f.backupBootSector, number(facts, "backup boot sector"));
        EXPECT_EQ(f.fsInfoFreeClusters, number(facts, "free clusters"));
        EXPECT_EQ(f.activeFat, 0xFF);
    }
    EXPECT_EQ(f.clusterCount, checkedClusterCount(path, fixture));
    // Root directory sectors hold 16 entries of 32 bytes each, rounded up: 512 entries give 32
    // sectors, and FAT32's 0 entries give 0.
    const std::uint32_t rootSectors = (f.rootEntries + 15) / 16;
    const std::uint32_t last = lastClusterInUse(path, fixture.start, fat32 ? f.rootCluster : 2);
    // occupiedSectors is the root directory plus clusters 2 through last. With a 32-sector root, 4
    // sectors per cluster and last 139, it is 32 + 4 × 138 = 584.
    EXPECT_EQ(f.occupiedSectors, rootSectors + f.sectorsPerCluster * (last - 1));
    EXPECT_EQ(f.partitionStart, fixture.start);
    EXPECT_EQ(f.idValid, 1);
}

// letters pairs a fixture partition name with the drive letter its fatInfo must carry.
struct ImageCase {
    const char* name;
    const char* layout;
    std::vector<std::pair<std::string, char>> letters;
};

void PrintTo(const ImageCase& c, std::ostream* out) { *out << c.name; }

// The image as the program sees it: attached as BIOS disk 80h, its tables
// read by the partition scan.
void attachAndScan(const std::string& path) {
    std::string error;
    auto file = FileDisk::open(path, DiskAccess::ReadOnly, error);
    ASSERT_TRUE(file) << error;
    attachBiosDisk(std::move(file), BiosDiskSettings{});
    addDetectedDisk(0x80, Addressing::Extended);
    ASSERT_EQ(scanAllDisks(), 1);
}

// Walks the partitionList chain and returns the first partition whose LBA start matches, or null.
Partition* listedAt(std::uint32_t start) {
    for (Partition* p = partitionList; p != nullptr; p = p->next) {
        if (p->start.lba == start) return p;
    }
    return nullptr;
}

class FatAnalysisImageTest : public FixtureImageTest, public testing::WithParamInterface<ImageCase> {};

// The number of scan findings is recorded before analysis, so the slice of raised taken from that
// point holds only what analyzeAllFat raised.
TEST_P(FatAnalysisImageTest, AgreesWithTheFatTools) {
    const ImageCase& c = GetParam();
    const FixtureImage fixture = build(fixtureLayout(c.layout));
    TestMachine machine;
    attachAndScan(fixture.path);
    // A MiB-aligned table is placed in MiB units: no false overlap.
    const std::size_t scanFindings = diagnosticList.size();
    EXPECT_EQ(scanFindings, 0u) << describe(machine.raised());

    ASSERT_EQ(analyzeAllFat(), 1);
    const std::vector<Raised> raised = machine.raised();
    EXPECT_EQ(std::vector<Raised>(raised.begin() + static_cast<std::ptrdiff_t>(scanFindings), raised.end()),
              std::vector<Raised>{})
        << describe(raised);
    // A partition with fatBits 0 must end up with no fatInfo. Every FAT partition must be
    // resizable and compatible and must agree with the tools.
    for (const FixturePartition& p : fixture.partitions) {
        const Partition* partition = listedAt(p.start);
        ASSERT_NE(partition, nullptr) << p.name;
        if (p.fatBits == 0) {
            EXPECT_EQ(partition->fatInfo, nullptr) << p.name;
            continue;
        }
        ASSERT_NE(partition->fatInfo, nullptr) << p.name;
        EXPECT_EQ(partition->resizable, 1) << p.name;
        EXPECT_EQ(partition->incompatible, 0) << p.name;
        expectAgreesWithTools(fixture.path, p, *partition->fatInfo);
    }
    for (const auto& [name, letter] : c.letters) {
        EXPECT_EQ(listedAt(fixture.partition(name).start)->fatInfo->driveLetter, letter) << name;
    }
}

// The classic layout checks four drive letters, C to F, and the aligned layout checks three.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FatAnalysisImageTest,
    testing::Values(ImageCase{"classic", "classic", {{"boot", 'C'}, {"big", 'D'}, {"small", 'E'}, {"data", 'F'}}},
                    ImageCase{"aligned", "aligned", {{"big", 'C'}, {"data", 'D'}, {"small", 'E'}}}),
    [](const testing::TestParamInfo<ImageCase>& info) { return info.param.name; });

class FormattedPartitionTest : public FixtureImageTest {};

// mkfs.fat makes FAT16 from 4085 clusters; DOS would read 4087 as FAT12.
TEST_F(FormattedPartitionTest, Fat16OfAmbiguousWidthIsNotResized) {
    // mkfs.fat counts its size in 1 KiB blocks, so 2076 blocks are 4152 sectors, which is the
    // partition size given at 2048 below.
    const std::string path = directory.file("disk.img");
    ASSERT_EQ(runTool({"truncate", "-s", "4M", path}).exitStatus, 0);
    const ToolRun format = runTool({"mkfs.fat", "-a", "-F", "16", "-s", "1", "-r", "512", "-f", "2", "-R", "1", "-h",
                                    "2048", "--offset=2048", path, "2076"});
    ASSERT_EQ(format.exitStatus, 0) << format.errors;
    const FixturePartition fixture{"ambiguous", "primary", 0x06, 2048, 4152, 16, 0};
    ASSERT_EQ(checkedClusterCount(path, fixture), 4087u);
    SectorImage image = loadImage(path);
    TestMachine machine;
    // The image is handed to the machine with one type 06h partition added directly, rather than
    // found by a partition scan.
    Disk& disk = machine.addDisk(image);
    Partition& partition = machine.addPartition(machine.addTable(disk, 0), 2048, 4152, 0x06);

    ASSERT_EQ(analyzeAllFat(), 1);
    // The only row raised is kRowIdIncorrect; the partition is marked incompatible and not
    // resizable but stays movable.
    EXPECT_EQ(machine.raisedRows(), std::vector<std::uint16_t>{kRowIdIncorrect}) << describe(machine.raised());
    EXPECT_EQ(partition.incompatible, 1);
    EXPECT_EQ(partition.resizable, 0);
    EXPECT_EQ(partition.movable, 1);
}

}  // namespace
