// The BIOS hard disks of the emulated PC.
//
// Two layers:
// - BiosDisk, the seam: a disk of 512-byte sectors that can be read, written
//   and flushed. One Linux implementation (FileDisk, over an image file or a
//   block device), one in-memory fake (MemoryDisk) and one fault-injecting
//   wrapper (FaultyDisk). Every implementation checks the range itself and
//   answers with BIOS status codes, so one test suite runs against each.
// - The emulated INT 13h (biosDiskService): the attached disks 80h, 81h, ...
//   with what the BIOS adds on top of the disk: the geometry of function 08h,
//   the extensions of 41h-48h and their physical geometry, the decoding of
//   CHS registers and of disk address packets.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_options.h"

// The status codes the BIOS returns in AH.
enum BiosStatus : std::uint8_t {
    BiosOk = 0x00,
    BiosBadCommand = 0x01,       // bad command, bad parameter, drive not present
    BiosWriteProtected = 0x03,
    BiosSectorNotFound = 0x04,   // an address beyond the end of the disk
    BiosGeneralFailure = 0x0C,   // anything else
    BiosReadError = 0x10,        // the medium failed (EIO)
};

constexpr std::uint32_t kBiosSectorSize = 512;
// The most sectors one call of 02h/03h/42h/43h transfers.
constexpr std::uint32_t kBiosMaxTransfer = 127;

class BiosDisk {
public:
    virtual ~BiosDisk() = default;

    // Whole 512-byte sectors; a trailing part of an image smaller than a
    // sector is not part of the disk.
    virtual std::uint64_t sectorCount() const = 0;
    // Sectors first .. first + count - 1 into or out of buffer (count x 512
    // bytes). BiosSectorNotFound when any of them lies beyond the end (then
    // nothing is transferred), BiosWriteProtected for a write to a disk
    // opened read-only, BiosReadError when the medium fails.
    virtual std::uint8_t read(std::uint64_t first, std::uint32_t count, std::uint8_t* buffer) = 0;
    virtual std::uint8_t write(std::uint64_t first, std::uint32_t count, const std::uint8_t* buffer) = 0;
    // Copies count sectors from `from` to `to` inside the disk, the ranges
    // not overlapping, without the bytes passing through the program: how
    // the emulated machine lets the host move a step's data. A disk that
    // does not offer it answers BiosBadCommand and the caller copies through
    // reads and writes instead. After a failure part of the destination may
    // have been written.
    virtual std::uint8_t copy(std::uint64_t from, std::uint64_t to, std::uint64_t count);
    // Starts writing those sectors out to the storage without waiting, so a
    // later flush has less to wait for. Only a hint.
    virtual void startWriteback(std::uint64_t /*first*/, std::uint64_t /*count*/) {}
    // Makes every write so far durable (fdatasync). False when that failed.
    virtual bool flush() = 0;
    // Block devices: asks the kernel to read the partition table again.
    virtual void rereadPartitionTable() {}
    // A block device rather than an image file (it is then synced before
    // every progress mark).
    virtual bool isBlockDevice() const { return false; }
};

// What the BIOS reports for one attached disk: the per-disk options of
// --disk (host_options.h) without the path.
struct BiosDiskSettings {
    std::optional<DiskGeometry> chs;   // function 08h; guessed when absent
    bool noExtensions = false;         // functions 41h-48h answer 01h
    std::optional<bool> chsValid;      // bit 1 of the 48h flags; by size when absent
    std::optional<bool> mibUnits;      // unit=mib|cyl; from the table when absent
    std::uint16_t sectorSize = 512;    // what 48h reports
};


// --- the emulated INT 13h ----------------------------------------------------

// The registers of one INT 13h call. There is no real-mode memory: the
// transfer buffer that ES:BX (02h, 03h) or the disk address packet's
// buffer field (42h, 43h) would name is passed in `buffer`; the packet's own
// buffer field is not read. `dsSi` points at the 16-byte disk address
// packet (42h, 43h, 47h) or at the 26-byte drive parameter table (48h).
struct DiskRegisters {
    std::uint8_t ah = 0;
    std::uint8_t al = 0;
    std::uint16_t bx = 0;
    std::uint16_t cx = 0;
    std::uint16_t dx = 0;  // DH (high byte) and DL (low byte)
    bool carry = false;
    void* buffer = nullptr;
    std::uint8_t* dsSi = nullptr;

    std::uint8_t dl() const { return static_cast<std::uint8_t>(dx); }
    std::uint8_t dh() const { return static_cast<std::uint8_t>(dx >> 8); }
    std::uint8_t ch() const { return static_cast<std::uint8_t>(cx >> 8); }
    std::uint8_t cl() const { return static_cast<std::uint8_t>(cx); }
};

// INT 13h with AH = 02h, 03h, 08h, 41h, 42h, 43h, 47h or 48h. On return AH
// holds the status and the carry flag is set when it is not 0 (41h: carry
// clear, AH = 21h, the version, BX = AA55h and CX = 0001h when the
// extensions are there). A drive that is not attached and every other
// function answer 01h with carry.
//   02h/03h: AL sectors (1-127) at CH/CL/DH of the 08h geometry; AL comes
//            back as the number transferred.
//   08h:     CX and DH the geometry, DL the number of attached hard disks.
//   42h/43h: up to 127 sectors (43h: AL 0, 1 or 2); on failure the packet's
//            count comes back 0. 47h: 04h beyond the end, else 00h.
//   48h:     16 heads x 63 sectors, cylinders up to 16383, the CHS-valid
//            flag while the disk has at most 16383 x 16 x 63 sectors and is
//            not attached in MiB units (unless chsvalid= says otherwise), the full 64-bit total and
//            the sectorsize= value.
void biosDiskService(DiskRegisters& registers);

// The host-assisted copy of BiosDisk::copy on an attached disk: not a PC
// BIOS function, so no register interface. BiosSectorNotFound when either
// range leaves the disk, BiosBadCommand when the ranges overlap, the drive
// is not attached or its disk does not offer the copy.
std::uint8_t biosCopySectors(std::uint8_t driveNumber, std::uint64_t from, std::uint64_t to, std::uint64_t count);

// --- attaching disks ---------------------------------------------------------

// Attaches a disk as the next BIOS hard disk (80h, 81h, ...); returns its
// drive number. The first attach registers the restart hook (restart.h)
// that calls rereadPartitionTable of every disk attached at that time.
std::uint8_t attachBiosDisk(std::unique_ptr<BiosDisk> disk, const BiosDiskSettings& settings);
// Detaches every disk (tests; the end of a run needs nothing).
void detachAllBiosDisks();
std::size_t attachedDiskCount();
// The disk behind a drive number, nullptr when none is attached (tests).
BiosDisk* attachedDisk(std::uint8_t driveNumber);

// The 08h geometry PC emulators give a disk without chs=: heads and sectors
// per track from the master boot record (the pair that makes its entries'
// CHS values agree with their sector numbers), else 16 x 63 up to 504 MiB
// and 255 x 63 above; cylinders = sectors / (heads x sectors per track),
// at most 1024. A disk smaller than one such cylinder gets fewer heads (and
// below one track fewer sectors per track), so it has one cylinder.
// masterBootRecord may be nullptr (nothing readable).
DiskGeometry guessBiosGeometry(std::uint64_t sectorCount, const std::uint8_t* masterBootRecord);

// A cylinder of 64 heads x 32 sectors is one MiB: the unit of a disk laid
// out by today's tools.
constexpr std::uint32_t kMibHeads = 64;
constexpr std::uint32_t kMibSectorsPerTrack = 32;
constexpr std::uint32_t kMibSectors = kMibHeads * kMibSectorsPerTrack;

// Whether the master boot record protects a GUID table, or its entries all
// start on MiB boundaries while some entry misses the cylinders of
// `geometry` (the guess above): a disk partitioned by today's tools, whose CHS values mean nothing. Such
// a disk is attached with mibGeometry and the CHS-valid bit clear, as PC
// emulators do, unless unit= says otherwise.
bool laidOutInMib(const std::uint8_t* masterBootRecord, const DiskGeometry& geometry);
DiskGeometry mibGeometry(std::uint64_t sectorCount);
