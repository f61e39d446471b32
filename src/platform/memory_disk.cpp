/*
 * MemoryDisk keeps a disk as a byte vector of whole sectors. Read, write and copy first check the
 * sector range against sectorCount, then check write protection, then move the bytes, while flush
 * only counts its calls.
 */
#include "platform/memory_disk.h"

#include <cstring>

MemoryDisk::MemoryDisk(std::uint64_t sectors, Access access)
    : bytes_(static_cast<std::size_t>(sectors * kBiosSectorSize), 0), access_(access) {}

MemoryDisk::MemoryDisk(std::vector<std::uint8_t> bytes, Access access) : bytes_(std::move(bytes)), access_(access) {
    // Rounds down to whole sectors, so bytes for two and a half sectors leave a two-sector disk.
    bytes_.resize(bytes_.size() / kBiosSectorSize * kBiosSectorSize);
}

std::uint8_t MemoryDisk::read(std::uint64_t first, std::uint32_t count, std::uint8_t* buffer) {
    const std::uint64_t sectors = sectorCount();
    // Subtracting instead of adding keeps first plus count from wrapping; first equal to sectors
    // with count 0 still passes.
    if (first > sectors || count > sectors - first) return BiosSectorNotFound;
    if (count == 0) return BiosOk;
    std::memcpy(buffer, bytes_.data() + first * kBiosSectorSize, static_cast<std::size_t>(count) * kBiosSectorSize);
    return BiosOk;
}

std::uint8_t MemoryDisk::write(std::uint64_t first, std::uint32_t count, const std::uint8_t* buffer) {
    const std::uint64_t sectors = sectorCount();
    if (first > sectors || count > sectors - first) return BiosSectorNotFound;
    // The range is checked first, so an out-of-range write to a read-only disk reports sector not
    // found.
    if (access_ == Access::ReadOnly) return BiosWriteProtected;
    if (count == 0) return BiosOk;
    std::memcpy(bytes_.data() + first * kBiosSectorSize, buffer, static_cast<std::size_t>(count) * kBiosSectorSize);
    return BiosOk;
}

std::uint8_t MemoryDisk::copy(std::uint64_t from, std::uint64_t to, std::uint64_t count) {
    const std::uint64_t sectors = sectorCount();
    if (from > sectors || count > sectors - from || to > sectors || count > sectors - to) return BiosSectorNotFound;
    if (access_ == Access::ReadOnly) return BiosWriteProtected;
    if (count == 0) return BiosOk;
    // memmove, since the source and target ranges may overlap.
    std::memmove(bytes_.data() + to * kBiosSectorSize, bytes_.data() + from * kBiosSectorSize,
                 static_cast<std::size_t>(count) * kBiosSectorSize);
    return BiosOk;
}

bool MemoryDisk::flush() {
    // There is nothing to sync; only the count for flushCount changes.
    ++flushes_;
    return true;
}
