// TOLVANE_FAULTS: parsing, the faulty disk, and the power losses, run in
// child processes that really end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "disk/sector_io.h"
#include "platform/bios_disk.h"
#include "platform/faults.h"
#include "platform/machine.h"
#include "platform/memory_disk.h"
#include "run/switches.h"
#include "support/bios_disks.h"
#include "support/program_run.h"

namespace {

// --- parsing --------------------------------------------------------------------------

TEST(FaultPlanParsing, AcceptsEveryKind) {
    // One plan holding every kind of item, with spaces around items and empty items between
    // semicolons.
    FaultPlan plan;
    std::string error;
    // Drive numbers are read as bare hex, with a 0x prefix, or with an h suffix; a single sector
    // such as 81:7 gives first equal to last.
    ASSERT_TRUE(parseFaultPlan(" read=80:100-199 ; write=0x81:7;read=82h:0-0;reset-after-writes=12;"
                               "reset-torn=3;power-loss=9;seed=42;cmos;;",
                               plan, error))
        << error;
    // The read faults keep their order in the text: 80 first, then 82.
    ASSERT_EQ(plan.readFaults.size(), 2u);
    EXPECT_EQ(plan.readFaults[0].driveNumber, 0x80);
    EXPECT_EQ(plan.readFaults[0].first, 100u);
    EXPECT_EQ(plan.readFaults[0].last, 199u);
    EXPECT_EQ(plan.readFaults[1].driveNumber, 0x82);
    ASSERT_EQ(plan.writeFaults.size(), 1u);
    EXPECT_EQ(plan.writeFaults[0].driveNumber, 0x81);
    EXPECT_EQ(plan.writeFaults[0].first, 7u);
    EXPECT_EQ(plan.writeFaults[0].last, 7u);
    EXPECT_EQ(plan.resetAfterWrites, 12u);
    EXPECT_EQ(plan.resetTornWrite, 3u);
    EXPECT_EQ(plan.hostPowerLossAfterWrites, 9u);
    EXPECT_EQ(plan.seed, 42u);
    EXPECT_TRUE(plan.cmos);
    EXPECT_TRUE(plan.touchesDisks());

    // Reusing the same plan shows that a successful parse replaces every field, including ones the
    // new text does not mention.
    ASSERT_TRUE(parseFaultPlan("", plan, error));
    EXPECT_FALSE(plan.touchesDisks());
    EXPECT_FALSE(plan.cmos);
    // A cmos item alone does not count as touching the disks.
    ASSERT_TRUE(parseFaultPlan("cmos", plan, error));
    EXPECT_FALSE(plan.touchesDisks());
    EXPECT_TRUE(plan.cmos);
    // Drive FF and sector 2^64-1 are still accepted at the top of their ranges.
    ASSERT_TRUE(parseFaultPlan("read=FF:18446744073709551615-18446744073709551615", plan, error)) << error;
}

TEST(FaultPlanParsing, RefusesWhatIsMalformed) {
    // Drives must lie in 80-FF, counts must be at least 1, a count item may not repeat, names are
    // case-sensitive, and every item must be well formed.
    const char* const malformed[] = {
        "bogus",
        "read",
        "read=",
        "read=80",
        "read=80:",
        "read=7F:1-2",          // not a hard disk
        "read=100:1-2",
        "read=0x:1-2",
        "read=8g:1-2",
        "read=80:2-1",          // backwards
        "read=80:1-2-3",
        "read=80:-5",
        "read=80:a-b",
        "read=80:18446744073709551616-18446744073709551616",  // 2^64
        "write=80:1--2",
        "reset-after-writes",
        "reset-after-writes=",
        "reset-after-writes=0",
        "reset-after-writes=-1",
        "reset-after-writes=1x",
        "reset-after-writes=1;reset-after-writes=2",
        "reset-torn=0",
        "power-loss=0",
        "power-loss=1;power-loss=2",
        "seed",
        "seed=x",
        "cmos=1",
        "CMOS",
        "read=80:1-2;oops",
        "reset torn=1",
    };
    for (const char* text : malformed) {
        FaultPlan plan;
        // cmos is set beforehand so a refusal can be seen leaving the plan as it was.
        plan.cmos = true;
        std::string error;
        EXPECT_FALSE(parseFaultPlan(text, plan, error)) << text;
        // Every error message names TOLVANE_FAULTS.
        EXPECT_NE(error.find("TOLVANE_FAULTS"), std::string::npos) << text;
        EXPECT_TRUE(plan.cmos) << "a refused plan leaves the old one: " << text;
    }
}

TEST(FaultPlanParsing, TheCmosCodeCanAsk) {
    ::setenv("TOLVANE_FAULTS", "cmos", 1);
    std::string error;
    // loadFaultPlan reads the variable, and faultCmos reports on the plan it loaded; with the
    // variable unset, a second load clears the cmos fault.
    ASSERT_TRUE(loadFaultPlan(error)) << error;
    EXPECT_TRUE(faultCmos());
    ::unsetenv("TOLVANE_FAULTS");
    ASSERT_TRUE(loadFaultPlan(error)) << error;
    EXPECT_FALSE(faultCmos());
}

TEST(FaultPlanParsing, TheProgramRefusesABadPlanBeforeItStarts) {
    TemporaryDirectory directory;
    // Three refusals: a malformed item, an unknown item and a zero count.
    for (const char* text : {"read=80", "unknown=1", "reset-torn=0"}) {
        const ProgramRun run =
            runProgram({{"--dir=" + directory.path()}, "", {{"TOLVANE_FAULTS", text}}});
        EXPECT_EQ(run.exitStatus, 2) << text;
        // rfind at position 0 checks that stderr begins with the prefix.
        EXPECT_EQ(run.errors.rfind("tolvane: TOLVANE_FAULTS: ", 0), 0u) << run.errors;
        // No log file shows that the program stopped before starting its run.
        EXPECT_FALSE(fileExists(directory.file("kestravo.log"))) << text;
    }
    // A valid plan lets the program run and exit with status 0.
    const ProgramRun run = runProgram({{"--dir=" + directory.path()}, "", {{"TOLVANE_FAULTS", "cmos"}}});
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
}

// --- the faulty disk, in process ------------------------------------------------------------

int powerLosses = 0;
// The power-loss callback counts calls instead of ending the process, so tests in this process can
// see when a loss would happen.
void countPowerLoss() { ++powerLosses; }

class FaultyDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter is global, so each test resets it.
        powerLosses = 0;
        resetDiskLayer();
    }
    void TearDown() override { resetDiskLayer(); }

    // A MemoryDisk of 100 sectors, sector n filled with n, behind the plan.
    std::unique_ptr<FaultyDisk> make(const FaultPlan& plan, std::uint8_t drive = 0x80) {
        // memory_ keeps a raw pointer after ownership moves into the FaultyDisk; it stays valid
        // only while the returned disk lives.
        auto memory = std::make_unique<MemoryDisk>(100);
        memory_ = memory.get();
        // Each byte of sector s holds s, so any byte at s * 512 tells which sector it came from; s
        // up to 99 fits a byte.
        for (int s = 0; s < 100; ++s) std::memset(memory->bytes().data() + s * 512, s, 512);
        // The injector is shared so the test can read its write count.
        injector_ = std::make_shared<FaultInjector>(plan, countPowerLoss);
        return std::make_unique<FaultyDisk>(std::move(memory), drive, injector_);
    }
    MemoryDisk* memory_ = nullptr;
    std::shared_ptr<FaultInjector> injector_;
};

TEST_F(FaultyDiskTest, ReadFaultsFailWithReadErrorAfterTheGoodSectors) {
    FaultPlan plan;
    plan.readFaults.push_back({0x80, 10, 19});
    plan.readFaults.push_back({0x81, 0, 99});  // another drive
    auto disk = make(plan);
    std::vector<std::uint8_t> buffer(20 * 512, 0xEE);
    // Sectors 0-9 and 20-39 lie outside 10-19, and the 0x81 range belongs to another drive.
    EXPECT_EQ(disk->read(0, 10, buffer.data()), BiosOk);
    EXPECT_EQ(disk->read(20, 20, buffer.data()), BiosOk);
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    // Reading 5-14 reaches sector 10: sectors 5-9 are copied first, so buffer offset 4 * 512 holds
    // sector 9.
    EXPECT_EQ(disk->read(5, 10, buffer.data()), BiosReadError);
    EXPECT_EQ(buffer[4 * 512], 9);       // sectors 5-9 arrived
    EXPECT_EQ(buffer[5 * 512], 0xEE);    // 10 did not
    EXPECT_EQ(disk->read(19, 1, buffer.data()), BiosReadError);
    EXPECT_EQ(disk->read(99, 2, buffer.data()), BiosSectorNotFound);  // the range is checked first
    std::vector<std::uint8_t> data(512, 0xAB);
    // Sector 15 is inside the read fault range, but the write succeeds and counts once.
    EXPECT_EQ(disk->write(15, 1, data.data()), BiosOk);  // only reads fail
    EXPECT_EQ(injector_->writeCount(), 1u);
}

TEST_F(FaultyDiskTest, WriteFaultsFailWithReadErrorAfterTheGoodSectors) {
    FaultPlan plan;
    plan.writeFaults.push_back({0x80, 50, 50});
    auto disk = make(plan);
    std::vector<std::uint8_t> data(5 * 512, 0xAB);
    // Writing 47-51 reaches sector 50: 47-49 are written, while 50 and 51 keep their fill.
    EXPECT_EQ(disk->write(47, 5, data.data()), BiosReadError);
    EXPECT_EQ(memory_->bytes()[49 * 512], 0xAB);
    EXPECT_EQ(memory_->bytes()[50 * 512], 50);
    EXPECT_EQ(memory_->bytes()[51 * 512], 51);
    std::vector<std::uint8_t> buffer(512);
    EXPECT_EQ(disk->read(50, 1, buffer.data()), BiosOk);
    // The failed write still counts once.
    EXPECT_EQ(injector_->writeCount(), 1u);
    // An out-of-range write is refused before the injector counts it.
    EXPECT_EQ(disk->write(99, 2, data.data()), BiosSectorNotFound);
    EXPECT_EQ(injector_->writeCount(), 1u);  // never reached the disk
}

TEST_F(FaultyDiskTest, ResetAfterWritesComesAfterTheNthWrite) {
    FaultPlan plan;
    plan.resetAfterWrites = 3;
    auto disk = make(plan);
    std::vector<std::uint8_t> data(4 * 512, 0xAB);
    // Writes at sectors 10 and 20 cause no power loss.
    for (int write = 1; write <= 2; ++write) EXPECT_EQ(disk->write(write * 10, 4, data.data()), BiosOk);
    EXPECT_EQ(powerLosses, 0);
    // The third write succeeds in full before the loss is signalled.
    EXPECT_EQ(disk->write(30, 4, data.data()), BiosOk);
    EXPECT_EQ(powerLosses, 1);
    EXPECT_EQ(memory_->bytes()[33 * 512], 0xAB);  // the third write is complete
}

TEST_F(FaultyDiskTest, ATornWriteWritesItsFirstHalf) {
    FaultPlan plan;
    // The second write is the one torn.
    plan.resetTornWrite = 2;
    auto disk = make(plan);
    std::vector<std::uint8_t> data(7 * 512, 0xAB);
    EXPECT_EQ(disk->write(0, 1, data.data()), BiosOk);
    // Seven sectors from 10: three are written, since half of seven rounds down; the write fails
    // and one loss is signalled.
    EXPECT_EQ(disk->write(10, 7, data.data()), BiosGeneralFailure);
    EXPECT_EQ(powerLosses, 1);
    EXPECT_EQ(memory_->bytes()[12 * 512 + 511], 0xAB);  // 10, 11, 12: three of seven
    EXPECT_EQ(memory_->bytes()[13 * 512], 13);
}

// --- power losses in a child process -------------------------------------------------------------

class PowerLossTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetDiskLayer();
        // Each test starts from a 200-sector image of zeros.
        image_ = directory_.file("disk.img");
        writeFile(image_, std::string(200 * 512, '\0'));
    }
    void TearDown() override { resetDiskLayer(); }

    // In the child: the faults, the image as drive 80h, a Disk record.
    void bootWith(const char* faults) {
        ::setenv("TOLVANE_FAULTS", faults, 1);
        std::string error;
        // Exit codes 90 and 91 mark setup failures, so they cannot pass for the power-loss status.
        if (!loadFaultPlan(error)) std::_Exit(90);
        DiskSpec request;
        request.path = image_;
        if (!attachHostDisks({request}, false, error)) std::_Exit(91);
        // The attached image is registered as drive 0x80 with extended addressing.
        addDetectedDisk(0x80, Addressing::Extended);
    }

    // Sector s of the image holds `fill` in every byte.
    bool sectorHolds(const std::string& bytes, std::size_t sector, char fill) {
        // Compares the whole 512 bytes of that sector.
        return bytes.substr(sector * 512, 512) == std::string(512, fill);
    }

    TemporaryDirectory directory_;
    std::string image_;
};

TEST_F(PowerLossTest, ResetAfterWritesEndsTheProcessAndNothingLaterReachesTheDisk) {
    // A file the child writes into through stdio but never flushes.
    const std::string unflushed = directory_.file("unflushed.txt");
    EXPECT_EXIT(
        {
            bootWith("reset-after-writes=3");
            std::FILE* log = std::fopen(unflushed.c_str(), "w");
            std::fputs("buffered, never flushed\n", log);
            std::vector<std::uint8_t> data(2 * 512);
            for (std::uint32_t write = 1; write <= 5; ++write) {
                // Write k fills two sectors starting at k * 10 with the digit k.
                std::fill(data.begin(), data.end(), static_cast<std::uint8_t>('0' + write));
                // The third write ends the process with kPowerLossExitStatus, so writes 4 and 5
                // never happen and _Exit(0) is never reached.
                writeSectors(0x80, write * 10, 2, data.data());
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(kPowerLossExitStatus), "");
    const std::string bytes = readFile(image_);
    for (std::size_t write = 1; write <= 3; ++write) {
        EXPECT_TRUE(sectorHolds(bytes, write * 10, static_cast<char>('0' + write))) << write;
        EXPECT_TRUE(sectorHolds(bytes, write * 10 + 1, static_cast<char>('0' + write))) << write;
    }
    EXPECT_TRUE(sectorHolds(bytes, 40, '\0'));
    EXPECT_TRUE(sectorHolds(bytes, 50, '\0'));
    // The file is empty because the child's stdio buffer was never flushed, so the process ended
    // without a normal exit.
    EXPECT_EQ(readFile(unflushed), "");
}

TEST_F(PowerLossTest, ResetTornCutsTheWriteInTheMiddle) {
    EXPECT_EXIT(
        {
            bootWith("reset-torn=2");
            std::vector<std::uint8_t> data(92 * 512, 'x');
            writeSectors(0x80, 0, 1, data.data());
            writeSectors(0x80, 100, 92, data.data());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(kPowerLossExitStatus), "");
    const std::string bytes = readFile(image_);
    EXPECT_TRUE(sectorHolds(bytes, 0, 'x'));
    // 92 sectors from 100: the first 46 (100-145) are written and 146-191 stay zero.
    for (std::size_t sector = 100; sector < 146; ++sector) EXPECT_TRUE(sectorHolds(bytes, sector, 'x')) << sector;
    for (std::size_t sector = 146; sector < 192; ++sector) EXPECT_TRUE(sectorHolds(bytes, sector, '\0')) << sector;
}

// In the child: two disks, four writes of which one is a /readonly dry run.
void writeToTwoDisks(const std::string& firstImage, const std::string& secondImage) {
    ::setenv("TOLVANE_FAULTS", "reset-after-writes=2", 1);
    std::string error;
    if (!loadFaultPlan(error)) std::_Exit(90);
    DiskSpec first;
    first.path = firstImage;
    DiskSpec second;
    second.path = secondImage;
    if (!attachHostDisks({first, second}, false, error)) std::_Exit(91);
    addDetectedDisk(0x80, Addressing::Extended);
    addDetectedDisk(0x81, Addressing::Chs);
    std::vector<std::uint8_t> data(512, 'y');
    // With readOnly set, the write is only a dry run and does not count toward reset-after-writes.
    options.readOnly = 1;
    writeSectors(0x80, 5, 1, data.data());  // a dry run: no write at all
    options.readOnly = 0;
    writeSectors(0x80, 6, 1, data.data());
    // The second counted write, this time to the other disk, triggers the loss, so the count
    // covers all disks.
    writeSectors(0x81, 7, 1, data.data());
    // Never reached, so sector 8 stays zero.
    writeSectors(0x80, 8, 1, data.data());
    std::_Exit(0);
}

TEST_F(PowerLossTest, CountsRunOverAllDisksAndReadonlyWritesDoNotCount) {
    const std::string second = directory_.file("second.img");
    writeFile(second, std::string(100 * 512, '\0'));
    EXPECT_EXIT(writeToTwoDisks(image_, second), ::testing::ExitedWithCode(kPowerLossExitStatus), "");
    EXPECT_TRUE(sectorHolds(readFile(image_), 5, '\0'));
    EXPECT_TRUE(sectorHolds(readFile(image_), 6, 'y'));
    EXPECT_TRUE(sectorHolds(readFile(second), 7, 'y'));
    EXPECT_TRUE(sectorHolds(readFile(image_), 8, '\0'));
}

TEST_F(PowerLossTest, ReadAndWriteFaultsAreReportedLikeAnyFailure) {
    // This runs in the test process itself: only read and write faults, with no power loss to end
    // it.
    bootWith("read=0x80:10-10;write=80h:20-29");
    CapturedLog log;
    std::vector<std::uint8_t> buffer(4 * 512, 'z');
    // Reading 8-11 reaches sector 10 and returns 0x10.
    EXPECT_EQ(readSectors(0x80, 8, 4, buffer.data()), 0x10);
    EXPECT_EQ(readSectors(0x80, 11, 4, buffer.data()), 0);
    std::fill(buffer.begin(), buffer.end(), 'z');
    // Writing 18-21 reaches sector 20: 18 and 19 are written before it fails.
    EXPECT_EQ(writeSectors(0x80, 18, 4, buffer.data()), 0x10);
    // Each failure is logged with error code 10, drive 80, and the request's first sector and
    // length, not the sector that failed.
    EXPECT_EQ(log.text(),
              "\nDisk reading routine returned error!\n"
              "   Error code: 10 Drive: 80\n"
              "   Absolute sector: 8 Length: 4\n\n"
              "\nDisk writing routine returned error!\n"
              "   Error code: 10 Drive: 80\n"
              "   Absolute sector: 18 Length: 4\n\n");
    // The disks are detached before the image is read back.
    detachAllBiosDisks();
    const std::string bytes = readFile(image_);
    EXPECT_TRUE(sectorHolds(bytes, 19, 'z'));
    EXPECT_TRUE(sectorHolds(bytes, 20, '\0'));
    ::unsetenv("TOLVANE_FAULTS");
}

}  // namespace
