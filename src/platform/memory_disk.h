// The in-memory BiosDisk for tests: a byte vector of whole sectors.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/bios_disk.h"

class MemoryDisk final : public BiosDisk {
public:
    enum class Access { ReadWrite, ReadOnly };

    explicit MemoryDisk(std::uint64_t sectors, Access access = Access::ReadWrite);
    // The disk holds the given bytes; a trailing part smaller than a sector
    // is dropped, as from an image file.
    explicit MemoryDisk(std::vector<std::uint8_t> bytes, Access access = Access::ReadWrite);

    std::uint64_t sectorCount() const override { return bytes_.size() / kBiosSectorSize; }
    std::uint8_t read(std::uint64_t first, std::uint32_t count, std::uint8_t* buffer) override;
    std::uint8_t write(std::uint64_t first, std::uint32_t count, const std::uint8_t* buffer) override;
    std::uint8_t copy(std::uint64_t from, std::uint64_t to, std::uint64_t count) override;
    bool flush() override;

    std::vector<std::uint8_t>& bytes() { return bytes_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    // How often flush() was called.
    int flushCount() const { return flushes_; }

private:
    std::vector<std::uint8_t> bytes_;
    Access access_;
    int flushes_ = 0;
};
