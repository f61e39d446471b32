// A power loss of the host itself, modelled for tests (TOLVANE_FAULTS
// "power-loss=N"): the storage keeps what was synced, and of everything
// written since, an arbitrary part in an arbitrary order, as a block trace
// replayed up to a crash would show it. Each disk sector written since its
// disk's last barrier (fdatasync), and the clock's memory as a whole (it
// lies within one sector of its file), keeps independently either what it
// held at the barrier or any one of the versions written to it since. The
// journal's own files are not modelled: they are synced before anything
// relies on them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/bios_disk.h"
#include "platform/cmos.h"

class UnsyncedWrites {
public:
    // Before a write reaches the disk: keeps what its sectors held, then
    // what it writes.
    void noteDiskWrite(BiosDisk& disk, std::uint64_t first, std::uint32_t count, const std::uint8_t* buffer);
    void diskSynced(const BiosDisk& disk);
    // After the clock's memory was written: its whole contents now.
    void noteCmos(CmosMemory& memory, const std::array<std::uint8_t, kCmosSize>& before,
                  const std::array<std::uint8_t, kCmosSize>& after);
    void cmosSynced();

    // Puts back, for every unit written since its barrier, one of its
    // versions chosen by the seed. Returns how many units were rolled back
    // to an older version.
    std::size_t loseSome(std::uint64_t seed);

private:
    using Sector = std::array<std::uint8_t, kBiosSectorSize>;
    std::map<std::pair<BiosDisk*, std::uint64_t>, std::vector<Sector>> sectors_;
    CmosMemory* cmos_ = nullptr;
    std::vector<std::array<std::uint8_t, kCmosSize>> cmosVersions_;
};

// The run's record, shared by its disks and its clock.
UnsyncedWrites& unsyncedWrites();

// The clock's memory with its writes recorded for the model.
class RecordedCmos final : public CmosMemory {
public:
    explicit RecordedCmos(std::unique_ptr<CmosMemory> inner);
    std::uint8_t read(std::uint8_t index) override { return inner_->read(index); }
    void write(std::uint8_t index, std::uint8_t value) override;
    void writeBlock(std::uint8_t first, const std::uint8_t* bytes, std::size_t count) override;
    void sync() override;
    bool keeps(const std::uint8_t* registers, const std::uint8_t* testBytes, std::size_t count) override {
        return inner_->keeps(registers, testBytes, count);
    }

private:
    std::array<std::uint8_t, kCmosSize> contents() const;
    std::unique_ptr<CmosMemory> inner_;
};
