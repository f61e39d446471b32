// The CMOS marker: its bytes in the alarm registers, the self-test, the
// failed clock, and the order of its writes against the disks.
#include "run/cmos_marker.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/cmos.h"
#include "shell/startup.h"
#include "support/program_run.h"

namespace {

// A clock in memory whose other registers hold a pattern, so that a stray
// write shows.
class Marker : public ::testing::Test {
protected:
    void SetUp() override {
        // Each register i gets 0xA0 + i (register 0x05 holds 0xA5, for instance), so any byte
        // changed outside the marker's three registers no longer matches and othersUntouched
        // reports it.
        for (std::size_t i = 0; i < kCmosSize; ++i) clock.bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
        useCmos(&clock);
        // cmosFailed is shared global state; clearing it here and in TearDown keeps a failure set
        // by one test from reaching the next.
        cmosFailed = 0;
    }
    void TearDown() override {
        useCmos(nullptr);
        cmosFailed = 0;
    }
    // Puts a marker straight into the registers, bypassing writeCmosMarker, so a test can start
    // from a marker left by an earlier run.
    void setMarkerBytes(std::uint8_t low, std::uint8_t middle, std::uint8_t high) {
        clock.bytes[0x01] = low;
        clock.bytes[0x03] = middle;
        clock.bytes[0x05] = high;
    }
    // Every register but the marker's still holds the pattern.
    bool othersUntouched() const {
        for (std::size_t i = 0; i < kCmosSize; ++i) {
            if (i == 0x01 || i == 0x03 || i == 0x05) continue;
            if (clock.bytes[i] != static_cast<std::uint8_t>(0xA0 + i)) return false;
        }
        return true;
    }

    InMemoryCmos clock;
};

// One marker round trip: the 32-bit value written, the three bytes expected in registers 0x01,
// 0x03 and 0x05, and the value readCmosMarker is expected to return.
struct LayoutCase {
    std::uint32_t written;
    std::uint8_t low, middle, high;
    std::uint32_t read;
};

class MarkerLayout : public Marker, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(MarkerLayout, LowByteInAlarmSecondsHighInAlarmHours) {
    const LayoutCase& c = GetParam();
    writeCmosMarker(c.written);
    EXPECT_EQ(clock.bytes[0x01], c.low);
    EXPECT_EQ(clock.bytes[0x03], c.middle);
    EXPECT_EQ(clock.bytes[0x05], c.high);
    EXPECT_TRUE(othersUntouched());
    EXPECT_EQ(readCmosMarker(), c.read);
}

// The marker holds 24 bits, so the top byte is dropped: 0x01000005 stores 05 00 00 and reads back
// 5, and 0xFFFFFFFF reads back 0x00FFFFFF.
INSTANTIATE_TEST_SUITE_P(Values, MarkerLayout,
                         ::testing::Values(LayoutCase{0x00123456, 0x56, 0x34, 0x12, 0x00123456},
                                           LayoutCase{0x01000005, 0x05, 0x00, 0x00, 0x00000005},
                                           LayoutCase{0x00800000, 0x00, 0x00, 0x80, 0x00800000},
                                           LayoutCase{0xFFFFFFFF, 0xFF, 0xFF, 0xFF, 0x00FFFFFF},
                                           LayoutCase{0, 0, 0, 0, 0}));

TEST_F(Marker, AFailedClockIsNeitherReadNorWritten) {
    setMarkerBytes(0xD2, 0x04, 0x00);
    // Once cmosFailed is set, reads return 0 even though the registers hold 1234, and the write
    // that follows must leave all three bytes as they were.
    cmosFailed = 1;
    EXPECT_EQ(readCmosMarker(), 0u);
    writeCmosMarker(0x00123456);
    EXPECT_EQ(clock.bytes[0x01], 0xD2);
    EXPECT_EQ(clock.bytes[0x03], 0x04);
    EXPECT_EQ(clock.bytes[0x05], 0x00);
}

TEST_F(Marker, OnlyTheMarkerRegistersCanBeWritten) {
    // None of these indices is a marker register, so every write is dropped; 0x81 in particular
    // must not reach register 0x01, which keeps its pattern 0xA1.
    for (std::uint8_t index : {0x00, 0x02, 0x0B, 0x0E, 0x7F, 0x81}) cmosWriteByte(index, 0x00);
    EXPECT_TRUE(othersUntouched());
    EXPECT_EQ(clock.bytes[0x01], 0xA1);
    cmosWriteByte(0x03, 0x77);
    // Register 0x03 belongs to the marker, so it accepts the write, while 0x0E still reads back
    // its pattern 0xAE.
    EXPECT_EQ(cmosReadByte(0x03), 0x77);
    EXPECT_EQ(cmosReadByte(0x0E), 0xAE);
}

TEST_F(Marker, SelfTestPassesAndKeepsTheMarkerItFound) {
    setMarkerBytes(0xD2, 0x04, 0x00);  // 1234, left by an interrupted run
    // The self-test must check the clock without losing the marker it found: the 1234 is still
    // there afterwards, and no other register has changed.
    testCmos();
    EXPECT_EQ(cmosFailed, 0);
    EXPECT_EQ(readCmosMarker(), 1234u);
    EXPECT_TRUE(othersUntouched());
}

TEST_F(Marker, SelfTestFailsOnAClockThatDoesNotKeepAByte) {
    // Alarm hours stuck at zero: everything but the top byte works.
    class StuckHours : public InMemoryCmos {
    public:
        void write(std::uint8_t index, std::uint8_t value) override {
            // The index is masked before it is compared, so the write is dropped whichever index
            // form reaches register 0x05; the other two registers keep working.
            InMemoryCmos::write(index, (index & kCmosRegisterMask) == 0x05 ? 0 : value);
        }
    } stuck;
    useCmos(&stuck);
    testCmos();
    EXPECT_EQ(cmosFailed, 1);
    // Once the self-test has failed, the marker reads as 0 even though the registers still hold
    // bytes.
    EXPECT_EQ(readCmosMarker(), 0u);
}

// An earlier failure is not cleared by testing again: cmosFailed stays 1 and the marker bytes stay
// as they were.
TEST_F(Marker, SelfTestAfterAFailureFailsAgainAndTouchesNothing) {
    setMarkerBytes(0xD2, 0x04, 0x00);
    cmosFailed = 1;
    testCmos();
    EXPECT_EQ(cmosFailed, 1);
    EXPECT_EQ(clock.bytes[0x01], 0xD2);
    EXPECT_EQ(clock.bytes[0x03], 0x04);
}

// Records the writes, the clock's syncs and the disks' flushes in order.
std::vector<std::string> events;

class RecordingCmos : public InMemoryCmos {
public:
    void write(std::uint8_t index, std::uint8_t value) override {
        InMemoryCmos::write(index, value);
        events.push_back("write " + std::to_string(index));
    }
    void writeBlock(std::uint8_t first, const std::uint8_t* bytes, std::size_t count) override {
        // The bytes are stored one by one, but a single event is recorded for the whole range, so
        // writing from register 1 with a count of 5 shows up as "write 1-5".
        for (std::size_t i = 0; i < count; ++i) InMemoryCmos::write(static_cast<std::uint8_t>(first + i), bytes[i]);
        events.push_back("write " + std::to_string(first) + "-" + std::to_string(first + count - 1));
    }
    void sync() override { events.push_back("sync clock"); }
};

struct DurabilityCase {
    const char* name;
    Durability mode;
    std::vector<std::string> expected;
};

class MarkerDurability : public ::testing::TestWithParam<DurabilityCase> {};

TEST_P(MarkerDurability, DisksBeforeTheMarkerClockAfterIt) {
    RecordingCmos clock;
    useCmos(&clock);
    cmosFailed = 0;
    events.clear();
    // The barrier records its flush in the same list as the writes and returns true, so the
    // Durable case can show the flush coming before the write.
    setMarkerDataBarrier([] {
        events.push_back("flush disks");
        return true;
    });
    setCmosDurability(GetParam().mode);
    writeCmosMarker(7);
    // The durability mode, the barrier and the clock are global, so all three are reset before the
    // events are checked.
    setCmosDurability(Durability::Ordered);
    setMarkerDataBarrier(nullptr);
    useCmos(nullptr);
    EXPECT_EQ(events, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, MarkerDurability,
    // The three registers (and the two between them, unchanged) in one
    // piece: no cut leaves a marker of old and new bytes.
    ::testing::Values(DurabilityCase{"Ordered", Durability::Ordered, {"write 1-5"}},
                      DurabilityCase{"Durable", Durability::Durable, {"flush disks", "write 1-5", "sync clock"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The machine's own clock: "cmos.nvram" in the current directory.
class MachineClock : public ::testing::Test {
protected:
    void SetUp() override {
        // The old directory is saved so TearDown can return to it; the chdir makes the machine
        // clock's file land in the temporary directory.
        ASSERT_NE(::getcwd(previousDirectory, sizeof previousDirectory), nullptr);
        ASSERT_EQ(::chdir(dir.path().c_str()), 0);
        ::unsetenv("TOLVANE_FAULTS");
        // With no clock passed in, each test uses the machine clock backed by the file, and it
        // starts from a cleared cmosFailed.
        useCmos(nullptr);
        cmosFailed = 0;
    }
    void TearDown() override {
        useCmos(nullptr);
        ::unsetenv("TOLVANE_FAULTS");
        cmosFailed = 0;
        EXPECT_EQ(::chdir(previousDirectory), 0);
    }
    std::string nvram() const { return readFile(dir.file(kCmosFileName)); }

    TemporaryDirectory dir;
    char previousDirectory[PATH_MAX] = {};
};

TEST_F(MachineClock, AMarkerWrittenByAKilledRunIsFoundByTheNextRun) {
    // The child runs the self-test and writes the marker, then dies by SIGKILL, so no exit-time
    // code runs after the write.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        testCmos();
        writeCmosMarker(0x00ABCDEF);
        ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // This checks that the child died by the signal and not through the _exit(1) fallback.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // The file did not exist before, so every byte but the marker's must be zero; 0x00ABCDEF is
    // stored as EF, CD and AB in registers 1, 3 and 5.
    std::string expected(kCmosSize, '\0');
    expected[0x01] = '\xEF';
    expected[0x03] = '\xCD';
    expected[0x05] = '\xAB';
    EXPECT_EQ(nvram(), expected);

    // The next start: the self-test runs first and must not disturb it.
    testCmos();
    EXPECT_EQ(cmosFailed, 0);
    EXPECT_EQ(readCmosMarker(), 0x00ABCDEFu);
    EXPECT_EQ(nvram(), expected);
}

TEST_F(MachineClock, TheCmosFaultFailsTheSelfTestAndSparesTheFile) {
    std::string kept(kCmosSize, '\0');
    kept[0x01] = '\x05';
    // The file is written beforehand with one marker byte set, so the final comparison shows that
    // neither the failed self-test nor the marker write changed it.
    writeFile(dir.file(kCmosFileName), kept);
    ::setenv("TOLVANE_FAULTS", "read=80:0-0;cmos", 1);
    testCmos();
    EXPECT_EQ(cmosFailed, 1);
    EXPECT_EQ(readCmosMarker(), 0u);
    writeCmosMarker(0x00123456);
    EXPECT_EQ(nvram(), kept);
}

TEST_F(MachineClock, AnUnusableFileMakesTheClockFail) {
    // A directory with the clock's file name makes the file unusable, and the self-test has to
    // report that as a failed clock.
    ASSERT_EQ(::mkdir(dir.file(kCmosFileName).c_str(), 0755), 0);
    testCmos();
    EXPECT_EQ(cmosFailed, 1);
}

}  // namespace
