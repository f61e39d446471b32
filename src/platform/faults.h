// Faults for tests, from the environment variable TOLVANE_FAULTS: a list of
// items separated by ";" (empty items and blanks around items are ignored):
//
//   read=DRIVE:FIRST-LAST   reads of these sectors fail with status 10h
//   write=DRIVE:FIRST-LAST  writes of these sectors fail with status 10h
//   reset-after-writes=N    the machine loses power right after the N-th
//                           write of the run
//   reset-torn=N            the machine loses power in the middle of the
//                           N-th write of the run
//   power-loss=N            the host itself loses power right after the
//                           N-th write of the run: what was written since
//                           the last barrier may be lost, in part and out
//                           of order (platform/host_power_loss.h)
//   seed=S                  which part power-loss= loses (default 1)
//   cmos                    the real-time clock's CMOS fails (platform/cmos)
//
// DRIVE is the BIOS drive number in hexadecimal, with or without "0x" or a
// trailing "h" (80, 0x80, 80h), from 80 to FF. FIRST and LAST are absolute
// sector numbers in decimal, FIRST <= LAST; a single number N means N-N.
// Several read= and write= items add up; those for a drive that is not
// attached do nothing. N counts from 1.
//
// A "write" is one BIOS write call (function 03h or 43h) that reaches a
// disk, whatever its number of sectors and whether or not it succeeds; the
// count runs over all disks. A transfer that touches a faulty sector
// transfers the sectors before it and then fails with 10h.
// A torn write writes the first half of its sectors (count / 2, rounded
// down: a one-sector write writes nothing, as a disk writes whole sectors)
// and then loses power.
// Losing power ends the process at once with _exit(kPowerLossExitStatus):
// nothing is flushed, no exit handler runs; only the terminal settings are
// given back.
//
// read= and write= make bad sectors of the emulated disk: reported and
// passed over, as on a PC. They are never taken for a write the host
// failed, which stops a change (host_write_failure.h): only the host disk
// under this wrapper reports those.
//
// An unknown kind or a malformed item is refused before the program starts
// (exit status 2).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bios_disk.h"

// The exit status of a process whose machine lost power through a fault, so
// a test can tell it from a normal end (0) and a refusal (2).
constexpr int kPowerLossExitStatus = 3;

struct SectorFault {
    std::uint8_t driveNumber = 0;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

struct FaultPlan {
    std::vector<SectorFault> readFaults;
    std::vector<SectorFault> writeFaults;
    std::uint64_t resetAfterWrites = 0;  // 0: never
    std::uint64_t resetTornWrite = 0;    // 0: never
    std::uint64_t hostPowerLossAfterWrites = 0;  // 0: never
    std::uint64_t seed = 1;
    bool cmos = false;

    // Any fault a disk must be wrapped for.
    bool touchesDisks() const;
};

// False with a message naming the bad item.
bool parseFaultPlan(std::string_view text, FaultPlan& plan, std::string& error);

// Start-up: reads TOLVANE_FAULTS into the run's plan. False when malformed.
bool loadFaultPlan(std::string& error);
const FaultPlan& runFaultPlan();
void setRunFaultPlan(const FaultPlan& plan);  // tests

// The CMOS code asks this: true when TOLVANE_FAULTS holds "cmos".
bool faultCmos();

// The machine loses power: terminal settings restored, then _exit.
[[noreturn]] void powerLoss();

// The faults and the run's write count, shared by the wrapped disks.
class FaultInjector {
public:
    // What happens when the power goes; powerLoss unless a test says
    // otherwise. If it returns (tests), the disk carries on as described in
    // FaultyDisk.
    using PowerLossAction = void (*)();

    explicit FaultInjector(FaultPlan plan, PowerLossAction action = powerLoss);

    const FaultPlan& plan() const { return plan_; }
    std::uint64_t writeCount() const { return writes_; }

    // How many leading sectors of a transfer lie before the first faulty one.
    std::uint32_t readablePrefix(std::uint8_t driveNumber, std::uint64_t first, std::uint32_t count) const;
    std::uint32_t writablePrefix(std::uint8_t driveNumber, std::uint64_t first, std::uint32_t count) const;

    enum class WriteFate { Normal, Torn, PowerLossAfter, HostPowerLossAfter };
    // Counts one write and tells what becomes of it.
    WriteFate nextWrite();
    void losePower() const { action_(); }

private:
    FaultPlan plan_;
    PowerLossAction action_;
    std::uint64_t writes_ = 0;
};

// A BiosDisk with the faults of an injector.
class FaultyDisk final : public BiosDisk {
public:
    FaultyDisk(std::unique_ptr<BiosDisk> inner, std::uint8_t driveNumber, std::shared_ptr<FaultInjector> injector);

    std::uint64_t sectorCount() const override { return inner_->sectorCount(); }
    std::uint8_t read(std::uint64_t first, std::uint32_t count, std::uint8_t* buffer) override;
    // When a test's power-loss action returns: a torn write reports 0Ch, a
    // write followed by power loss reports its own status.
    std::uint8_t write(std::uint64_t first, std::uint32_t count, const std::uint8_t* buffer) override;
    bool flush() override;
    void rereadPartitionTable() override { inner_->rereadPartitionTable(); }
    bool isBlockDevice() const override { return inner_->isBlockDevice(); }

    BiosDisk& inner() { return *inner_; }

private:
    std::unique_ptr<BiosDisk> inner_;
    std::uint8_t driveNumber_;
    std::shared_ptr<FaultInjector> injector_;
};
