/*
 * Sets up the disk layer's globals for tests. resetDiskLayer puts back the defaults for the
 * attached BIOS disks, the disk model, the switches, the fault plan and the durability mode.
 * addDetectedDisk builds a Disk record from the geometry the attached drive reports and hands it
 * to addDisk. The other helpers write sector-patterned image files and run shell commands for
 * their exit status or output. CapturedLog sends the log into a memory stream in LogOnly mode
 * until it is destroyed.
 */
#include "support/bios_disks.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "disk/sector_io.h"
#include "platform/durability.h"
#include "platform/faults.h"
#include "run/output.h"
#include "run/switches.h"

// BIOS disks are detached before the model is reset. Then the default switches, an empty fault
// plan and ordered durability are restored, so each test starts from the same globals.
void resetDiskLayer() {
    detachAllBiosDisks();
    resetDiskModel();
    options = Options{};
    setRunFaultPlan(FaultPlan{});
    setDurabilityMode(Durability::Ordered);
}

Disk* addDetectedDisk(std::uint8_t driveNumber, Addressing addressing) {
    auto disk = std::make_unique<Disk>();
    disk->driveNumber = driveNumber;
    // cx and dx receive the registers that function 08h returns. A failure throws rather than
    // leaving a half-filled record.
    std::uint16_t cx = 0, dx = 0;
    if (!getDriveGeometry(driveNumber, cx, dx)) throw std::runtime_error("function 08h failed");
    // The low six bits of CX hold the sectors per track.
    disk->sectorsPerTrack = cx & 0x3F;
    // The cylinder is CH with bits 6-7 of CL as its two high bits, and it names the last cylinder,
    // hence +1. Example: cx 0xFEFF gives 0xFE + 0x300 + 1 = 1023 cylinders.
    disk->cylinders = static_cast<std::uint16_t>((cx >> 8) + ((cx & 0xC0) << 2) + 1);
    // DH holds the last head number, so 0xFE gives 255 heads.
    disk->heads = static_cast<std::uint16_t>((dx >> 8) + 1);
    // The product is widened to 32 bits first, because 63 * 255 * 1023 = 16,434,495 does not fit
    // in 16 bits.
    disk->chsTotalSectors = std::uint32_t{disk->sectorsPerTrack} * disk->heads * disk->cylinders;
    disk->chsValid = 1;
    if (addressing == Addressing::Extended) {
        DriveParameters table;
        // Extended disks take their size from the 48h parameter table, and a nonzero status
        // throws.
        if (getExtendedParams(driveNumber, table) != 0) throw std::runtime_error("function 48h failed");
        disk->useExtensions = 1;
        // Bytes 16-19 of the table, read little-endian, give the low 32 bits of the sector count.
        disk->totalSectors = static_cast<std::uint32_t>(table.bytes[16] | (table.bytes[17] << 8) |
                                                        (table.bytes[18] << 16) |
                                                        (static_cast<std::uint32_t>(table.bytes[19]) << 24));
    } else {
        // A CHS-only disk is exactly as large as its geometry.
        disk->totalSectors = disk->chsTotalSectors;
    }
    // The real geometry and the per-track and per-cylinder sector counts all come from the
    // reported geometry. Example: 255 heads of 63 sectors give 16065 sectors per cylinder.
    disk->realCylinders = disk->cylinders;
    disk->realHeads = disk->heads;
    disk->realSectorsPerTrack = disk->sectorsPerTrack;
    disk->trackSectors = disk->sectorsPerTrack;
    disk->cylinderSectors = std::uint32_t{disk->heads} * disk->sectorsPerTrack;
    // addDisk takes ownership, and the pointer returned refers to the record it stores.
    return &addDisk(std::move(disk));
}

// The image is written in chunks of at most 1 MiB, so a large image never needs a buffer of its
// full size.
void writePatternImage(const std::string& path, std::uint64_t bytes) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    std::vector<char> chunk;
    for (std::uint64_t at = 0; at < bytes; at += chunk.size()) {
        chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bytes - at, 1 << 20)));
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            const std::uint64_t offset = at + i;
            // The sector-number term makes each sector differ. Example: offset 1030 is in sector 2
            // and 1030 % 7 = 1, so that byte holds 3.
            chunk[i] = static_cast<char>((offset / 512 + offset % 7) & 0xFF);
        }
        stream.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    // The stream is checked once, after all writes; any failed write leaves it in a failed state.
    if (!stream) throw std::runtime_error("cannot write " + path);
}

int runCommand(const std::string& command) {
    // system returns a wait status. A command that did not exit normally, such as one killed by a
    // signal, becomes -1.
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string commandOutput(const std::string& command) {
    std::string output;
    // If popen fails, the result is empty. Trailing newlines and spaces are cut before returning.
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
        ::pclose(pipe);
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
    return output;
}

bool commandExists(const std::string& name) {
    // command -v exits 0 only when the shell finds the name; its output is discarded.
    return runCommand("command -v " + name + " >/dev/null 2>&1") == 0;
}

CapturedLog::CapturedLog() {
    // open_memstream keeps buffer_ and size_ current on each flush, and the global logFile writes
    // there while outputMode is LogOnly.
    logFile = ::open_memstream(&buffer_, &size_);
    outputMode = LogOnly;
}

CapturedLog::~CapturedLog() {
    // Closing the stream finalizes buffer_, which the caller must free after fclose. The globals
    // return to no log file and ScreenOnly.
    std::fclose(logFile);
    logFile = nullptr;
    outputMode = ScreenOnly;
    std::free(buffer_);
}

std::string CapturedLog::text() {
    // buffer_ and size_ are only current after a flush, so text flushes first.
    std::fflush(logFile);
    return std::string(buffer_, size_);
}
