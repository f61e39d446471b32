// The real-time clock's battery-backed memory, reached through its two
// ports: 70h selects a register, 71h reads or writes it. The memory is a
// 128-byte file, "cmos.nvram", in the program's directory.
#pragma once

#include "platform/durability.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

constexpr std::size_t kCmosSize = 128;
// Bit 7 of the index port disables NMI; the register is the low 7 bits.
constexpr std::uint8_t kCmosRegisterMask = 0x7F;
constexpr const char* kCmosFileName = "cmos.nvram";

// One implementation of the clock's memory.
class CmosMemory {
public:
    virtual ~CmosMemory() = default;
    virtual std::uint8_t read(std::uint8_t index) = 0;
    virtual void write(std::uint8_t index, std::uint8_t value) = 0;
    // Several registers in one piece: a process killed, or a host that loses
    // its power, keeps either all of them or none.
    virtual void writeBlock(std::uint8_t first, const std::uint8_t* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) write(static_cast<std::uint8_t>(first + i), bytes[i]);
    }
    // Makes everything written so far survive a loss of power.
    virtual void sync() {}
    // Whether these registers keep what is written to them. By default the
    // test bytes are written, read back and the old ones put back; a memory
    // that can tell without changing what it holds does so, so that a
    // process killed during the test changes nothing.
    virtual bool keeps(const std::uint8_t* registers, const std::uint8_t* testBytes, std::size_t count);
};

// The clock as the machine has it: a file of 128 bytes, each register one
// byte at its index, written straight through to the kernel so that a killed
// process leaves what it wrote.
class NvramFileCmos : public CmosMemory {
public:
    // Opens the file of the program's directory, creating it zero-filled
    // (and growing a short one with zeros). Null when it cannot be opened or
    // is not to be trusted.
    static std::unique_ptr<NvramFileCmos> open(const char* name);
    ~NvramFileCmos() override;
    NvramFileCmos(const NvramFileCmos&) = delete;
    NvramFileCmos& operator=(const NvramFileCmos&) = delete;

    std::uint8_t read(std::uint8_t index) override;
    void write(std::uint8_t index, std::uint8_t value) override;
    void writeBlock(std::uint8_t first, const std::uint8_t* bytes, std::size_t count) override;
    void sync() override;
    // A file keeps any byte: each register is written with what it holds
    // and read back.
    bool keeps(const std::uint8_t* registers, const std::uint8_t* testBytes, std::size_t count) override;

private:
    explicit NvramFileCmos(int fd) : fd_(fd) {}
    int fd_;
};

// A clock kept in memory (tests).
class InMemoryCmos : public CmosMemory {
public:
    std::uint8_t read(std::uint8_t index) override { return bytes[index & kCmosRegisterMask]; }
    void write(std::uint8_t index, std::uint8_t value) override { bytes[index & kCmosRegisterMask] = value; }
    std::array<std::uint8_t, kCmosSize> bytes{};
};

// A clock that does not answer: every read floats to FFh and writes are
// lost. The NVRAM file is left alone.
class DeadCmos : public CmosMemory {
public:
    std::uint8_t read(std::uint8_t) override { return 0xFF; }
    void write(std::uint8_t, std::uint8_t) override {}
};

// True when the `;`-separated fault list names "cmos".
bool cmosFaultRequested(const char* faultList);

// The clock the ports reach. On first use: a dead clock when
// TOLVANE_FAULTS names "cmos" or the file cannot be opened, otherwise
// "cmos.nvram" in the current directory, opened once for the run.
CmosMemory& cmosMemory();
// Puts another clock behind the ports (tests); nullptr goes back to the
// machine's own, opened afresh on next use.
void useCmos(CmosMemory* memory);

// The clock's self-test of these registers (CmosMemory::keeps).
bool cmosRegistersKeep(const std::uint8_t* registers, const std::uint8_t* testBytes, std::size_t count);

// The port operations.
void cmosOutIndex(std::uint8_t index);
std::uint8_t cmosInData();
void cmosOutData(std::uint8_t value);
// The pause a chipset wants between the index and the data access.
void cmosIoDelay();

// How far the order "data before marker" is kept (platform/durability.h).
void setCmosDurability(Durability mode);
Durability cmosDurability();
// Flushes the disks' data before a marker write; installed by the disk
// layer. False when the data could not be made durable.
void setMarkerDataBarrier(bool (*flushDisks)());
// The marker's writes go between these two: in durable mode the disks are
// flushed before and the clock's memory after. When the disks could not be
// flushed the marker must not move: cmosBeforeMarkerWrite returns false.
// The register writes between them are held back and reach the memory in
// one piece, so that no cut leaves a marker of mixed old and new bytes (one
// step ahead across a carry is thousands of steps ahead or behind).
bool cmosBeforeMarkerWrite();
void cmosAfterMarkerWrite();
