// The clock's memory: the NVRAM file and its in-memory stand-in behave
// alike; the file is created, kept and left intact by a killed process.
#include "platform/cmos.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/opened_directory.h"
#include "support/program_run.h"

namespace {

// Pairs a suite label with a factory, so each parameterized test below runs once against each kind
// of clock memory.
struct ClockKind {
    const char* name;
    // Takes the fixture's temporary directory; the in-memory kind ignores it.
    std::function<std::unique_ptr<CmosMemory>(const TemporaryDirectory&)> make;
};

const ClockKind kClocks[] = {
    {"NvramFile", [](const TemporaryDirectory& dir) -> std::unique_ptr<CmosMemory> {
         // The file is opened by its bare name while `opened` holds the temporary directory as the
         // program directory; `opened` goes out of scope once the memory is returned.
         const OpenedProgramDirectory opened(dir.path());
         return NvramFileCmos::open(kCmosFileName);
     }},
    {"InMemory", [](const TemporaryDirectory&) -> std::unique_ptr<CmosMemory> {
         return std::make_unique<InMemoryCmos>();
     }},
};

// Each test gets a fresh TemporaryDirectory, so the file kind always starts with no file present.
class EveryClock : public ::testing::TestWithParam<ClockKind> {
protected:
    TemporaryDirectory dir;
};

TEST_P(EveryClock, StartsZeroAndKeepsEachRegisterApart) {
    const std::unique_ptr<CmosMemory> clock = GetParam().make(dir);
    ASSERT_NE(clock, nullptr);
    // A fresh clock of either kind reads zero in every one of the kCmosSize registers.
    for (unsigned index = 0; index < kCmosSize; ++index) EXPECT_EQ(clock->read(static_cast<std::uint8_t>(index)), 0);
    for (unsigned index = 0; index < kCmosSize; ++index) {
        // The value index * 7 + 1 gives 1, 8, 15 and so on, wrapping in the uint8 cast; since 7 is
        // odd, the values stay distinct modulo 256, so a write landing in the wrong register shows
        // up.
        clock->write(static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index * 7 + 1));
    }
    for (unsigned index = 0; index < kCmosSize; ++index) {
        EXPECT_EQ(clock->read(static_cast<std::uint8_t>(index)), static_cast<std::uint8_t>(index * 7 + 1));
    }
}

TEST_P(EveryClock, TheNmiBitOfTheIndexSelectsTheSameRegister) {
    const std::unique_ptr<CmosMemory> clock = GetParam().make(dir);
    ASSERT_NE(clock, nullptr);
    // 0x85 is 0x05 with the top bit set, and both indexes must reach the same register on write
    // and on read.
    clock->write(0x85, 0x42);
    EXPECT_EQ(clock->read(0x05), 0x42);
    EXPECT_EQ(clock->read(0x85), 0x42);
}

// Names each instance after its kind, giving test names ending in /NvramFile and /InMemory.
INSTANTIATE_TEST_SUITE_P(Clocks, EveryClock, ::testing::ValuesIn(kClocks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NvramFile, IsCreatedAsOneHundredTwentyEightZeroBytes) {
    TemporaryDirectory dir;
    const OpenedProgramDirectory opened(dir.path());
    ASSERT_NE(NvramFileCmos::open(kCmosFileName), nullptr);
    // Opening alone creates the file, already at full size and all zeros.
    EXPECT_EQ(readFile(dir.file(kCmosFileName)), std::string(kCmosSize, '\0'));
}

TEST(NvramFile, AShortFileIsGrownWithZerosKeepingItsBytes) {
    TemporaryDirectory dir;
    // A three-byte file, shorter than kCmosSize, is put in place before opening.
    writeFile(dir.file(kCmosFileName), "\x11\x22\x33");
    const OpenedProgramDirectory opened(dir.path());
    const auto clock = NvramFileCmos::open(kCmosFileName);
    ASSERT_NE(clock, nullptr);
    // Existing bytes keep their offsets, so register 2 reads the third byte.
    EXPECT_EQ(clock->read(2), 0x33);
    EXPECT_EQ(readFile(dir.file(kCmosFileName)), "\x11\x22\x33" + std::string(kCmosSize - 3, '\0'));
}

TEST(NvramFile, ADirectoryInItsPlaceIsRefused) {
    TemporaryDirectory dir;
    // A directory takes the file's name before anything opens it.
    ASSERT_EQ(::mkdir(dir.file(kCmosFileName).c_str(), 0755), 0);
    std::string absolute, error;
    // The program directory itself is refused, and the reason comes back through `error`.
    EXPECT_FALSE(openProgramDirectory(dir.path(), absolute, error));
    EXPECT_NE(error.find("cmos.nvram is not a regular file"), std::string::npos) << error;
    // Opened all the same, the memory is not made in its place.
    const std::filesystem::path previous = std::filesystem::current_path();
    // Changing into the directory lets open resolve the bare file name there without an opened
    // program directory; the old path is restored afterwards, since an EXPECT failure does not
    // return early.
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(NvramFileCmos::open(kCmosFileName), nullptr);
    std::filesystem::current_path(previous);
}

TEST(NvramFile, AKilledProcessLeavesWhatItWrote) {
    TemporaryDirectory dir;
    // The write happens in a forked child that is killed with SIGKILL, so no destructor or exit
    // handler runs; only what already reached the file survives.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const OpenedProgramDirectory opened(dir.path());
        const auto clock = NvramFileCmos::open(kCmosFileName);
        // If open fails, nothing is written and the parent's comparison fails.
        if (clock) clock->write(0x03, 0xC3);
        ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must have died of SIGKILL, not exited normally.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    std::string expected(kCmosSize, '\0');
    // Expected: the whole zeroed file with only byte 3 set to 0xC3.
    expected[3] = '\xC3';
    EXPECT_EQ(readFile(dir.file(kCmosFileName)), expected);
}

// One list given to cmosFaultRequested and whether it should report the cmos item.
struct FaultListCase {
    const char* list;
    bool cmos;
};

class FaultList : public ::testing::TestWithParam<FaultListCase> {};

TEST_P(FaultList, NamesTheClockOnlyAsAWholeItem) {
    // A null list is printed as "null", since streaming a null char pointer is not allowed.
    EXPECT_EQ(cmosFaultRequested(GetParam().list), GetParam().cmos) << (GetParam().list ? GetParam().list : "null");
}

// "cmos" counts only as a whole item between semicolons, with spaces around it allowed; "cmosx"
// and "nocmos" do not count, and a null or empty list asks for nothing.
INSTANTIATE_TEST_SUITE_P(Lists, FaultList,
                         ::testing::Values(FaultListCase{nullptr, false}, FaultListCase{"", false},
                                           FaultListCase{"cmos", true}, FaultListCase{"read=80:1-2;cmos", true},
                                           FaultListCase{"cmos;reset-after-writes=3", true},
                                           FaultListCase{"read=80:1-2; cmos ;", true},
                                           FaultListCase{"cmosx", false}, FaultListCase{"nocmos;x", false},
                                           FaultListCase{"write=80:0-0", false}));

}  // namespace
