// The file-system check before a relocation, on images that mkfs.fat made
// and mtools filled, then damaged here entry by entry: each fault is found
// and named with its cluster, and lost clusters pass.
#include "disk/fat_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "disk/fat_analysis.h"
#include "disk/fat_test_disks.h"
#include "disk/partition_scan.h"
#include "platform/file_disk.h"
#include "support/bios_disks.h"
#include "support/fat_image_edit.h"
#include "support/fixture_image.h"

namespace {

// The mtools script for both test images. A.BIN is deleted after B.BIN is written, which frees a
// run of clusters between files before the larger FRAG.BIN is added. The damage cases look up
// B.BIN and FRAG.BIN by name and rely on clusters of each.
const char* const kFiles =
    "dir p /SUB\nfile p /SUB/DEEP.TXT 30000\nfile p /A.BIN 90000\nfile p /B.BIN 7000\ndelete p /A.BIN\n"
    "file p /FRAG.BIN 200000\ndir p /SUB/INNER\nfile p /SUB/INNER/LAST.TXT 3000\n";

// One way to damage a freshly built image, paired with the verdict the check must give for it.
struct Damage {
    const char* name;
    // Damages the image; returns the cluster the check must name.
    std::function<std::uint32_t(const FatImageLayout&)> apply;
    // The fault checkFileSystem must report. It is None for the clean image and for the lost
    // chain, which the check lets pass.
    FatFault fault;
};

const Damage kDamages[] = {
    {"Clean", [](const FatImageLayout&) { return 0u; }, FatFault::None},
    // A chain nothing names: lost, and no fault.
    {"LostChain",
     [](const FatImageLayout& l) {
         // Clusters are numbered from 2, so l.clusters and l.clusters + 1 are the last two data
         // clusters and l.clusters + 2 is the first number past the end. This case links those
         // last two clusters with no directory entry pointing at them.
         setFatEntry(l, l.clusters, l.clusters + 1);
         setFatEntry(l, l.clusters + 1, 0x0FFFFFFF);
         return 0u;
     },
     FatFault::None},
    {"CrossLinked",
     [](const FatImageLayout& l) {
         // B.BIN's last cluster is pointed at FRAG.BIN's first, so two chains reach the same
         // cluster, and the shared cluster is the one named.
         const std::uint32_t target = firstCluster(l, "FRAG.BIN");
         setFatEntry(l, lastCluster(l, "B.BIN"), target);
         return target;
     },
     FatFault::CrossLinked},
    {"Loop",
     [](const FatImageLayout& l) {
         const std::uint32_t first = firstCluster(l, "FRAG.BIN");
         // FRAG.BIN's last entry is pointed back to first + 1, taken as its second cluster. The
         // walk meets that cluster twice, which is reported as a cross-link there.
         setFatEntry(l, lastCluster(l, "FRAG.BIN"), first + 1);
         return first + 1;
     },
     FatFault::CrossLinked},
    {"ChainIntoAFreeCluster",
     [](const FatImageLayout& l) {
         // The named cluster is the free target, not the entry that links to it.
         setFatEntry(l, lastCluster(l, "B.BIN"), l.clusters);
         return l.clusters;
     },
     FatFault::LinkToFree},
    {"ChainOutside",
     [](const FatImageLayout& l) {
         const std::uint32_t last = lastCluster(l, "B.BIN");
         // The link target is past the end, so the named cluster is the one holding the bad link.
         setFatEntry(l, last, l.clusters + 2);
         return last;
     },
     FatFault::LinkOutside},
    {"EntryOutside",
     [](const FatImageLayout& l) {
         // The directory entry is found by its space-padded 8.3 form, and the named cluster is the
         // bad start value itself.
         setEntryStart(l, "B       BIN", l.clusters + 2);
         return l.clusters + 2;
     },
     FatFault::EntryOutside},
    {"EntryOnAFreeCluster",
     [](const FatImageLayout& l) {
         setEntryStart(l, "B       BIN", l.clusters);
         return l.clusters;
     },
     FatFault::EntryOnFree},
    {"TwoEntriesOnOneChain",
     [](const FatImageLayout& l) {
         const std::uint32_t target = firstCluster(l, "FRAG.BIN");
         // B.BIN's directory entry is made to start at FRAG.BIN's first cluster, so two files
         // share one chain, which counts as a cross-link.
         setEntryStart(l, "B       BIN", target);
         return target;
     },
     FatFault::CrossLinked},
};

struct CheckCase {
    std::string name;
    unsigned bits;
    Damage damage;
};

// Lets gtest print a parameter by its case name instead of dumping its bytes.
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

std::vector<CheckCase> checkCases() {
    std::vector<CheckCase> cases;
    for (const unsigned bits : {16u, 32u}) {
        // Every damage is run at both widths, named like "LoopFat32".
        for (const Damage& d : kDamages) cases.push_back({std::string(d.name) + "Fat" + std::to_string(bits), bits, d});
    }
    return cases;
}

class FatCheckTest : public FixtureImageTest, public testing::WithParamInterface<CheckCase> {};

TEST_P(FatCheckTest, FindsTheFaultAndItsCluster) {
    const CheckCase& c = GetParam();
    // Each width gets its own disk and partition shape. The FAT32 layout uses one sector per
    // cluster, the FAT16 layout four.
    const std::string layout = c.bits == 32 ? "disk 48M geometry=16/63 table=chs\nprimary p 0b 36M fat=32 cluster=1\n"
                                            : "disk 24M geometry=16/63 table=chs\nprimary p 06 20c fat=16 cluster=4\n";
    const FixtureImage image = build(layout + kFiles);
    const FixturePartition& p = image.partition("p");
    // The damage is written into the image file before it is opened as a disk, so the check sees
    // only the damaged state.
    const std::uint32_t where = c.damage.apply(layoutOf(image.path, p.start, c.bits));

    TestMachine machine;
    std::string error;
    // The disk is opened read-only, so the check must reach its verdict without writing.
    auto file = FileDisk::open(image.path, DiskAccess::ReadOnly, error);
    ASSERT_TRUE(file) << error;
    attachBiosDisk(std::move(file), BiosDiskSettings{});
    addDetectedDisk(0x80, Addressing::Extended);
    // Exactly one partition must be found and analysed, or the check below would not be looking at
    // this file system.
    ASSERT_EQ(scanAllDisks(), 1);
    ASSERT_EQ(analyzeAllFat(), 1);
    ASSERT_NE(completeFatInfo(*partitionList), nullptr);

    const FatCheck check = checkFileSystem(*partitionList);
    EXPECT_EQ(check.fault, c.damage.fault) << fatCheckReason(check);
    // The cluster is compared only for faults, since the clean and lost-chain cases return 0 from
    // apply.
    if (c.damage.fault != FatFault::None) {
        EXPECT_EQ(check.where, where) << fatCheckReason(check);
    }
    // What is refused here, fsck.fat finds wrong too.
    const ToolRun fsck = checkFatFileSystem(image.path, p.start, p.sectors);
    // fsck.fat's exit status is required only where a fault was injected.
    if (c.damage.fault != FatFault::None) {
        EXPECT_NE(fsck.exitStatus, 0) << fsck.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Damages, FatCheckTest, testing::ValuesIn(checkCases()),
                         [](const auto& info) { return info.param.name; });

TEST(FatCheckReason, NamesTheCluster) {
    // The reason text names a cluster for link faults and a sector for read failures.
    EXPECT_EQ(fatCheckReason({FatFault::CrossLinked, 1234}), "cluster 1234 is cross-linked");
    EXPECT_EQ(fatCheckReason({FatFault::Unreadable, 99}), "sector 99 of the file system cannot be read");
}

}  // namespace
