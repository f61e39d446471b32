// A disk for the fuzz targets, described compactly so that a fuzzer can
// reach the sectors that matter on a disk of any size: a little-endian
// 32-bit sector count, then records of a 32-bit sector number and the
// sector's 512 bytes (the last one may be short). Sectors not given read
// as zeros; writes land in memory.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

#include "base/little_endian.h"
#include "platform/bios_disk.h"

class SparseDisk final : public BiosDisk {
public:
    // At most this many sectors, so that a walk over the whole disk stays short.
    static constexpr std::uint64_t kLargest = 1u << 22;

    SparseDisk(const std::uint8_t* data, std::size_t size) {
        if (size >= 4) sectors_ = std::clamp<std::uint64_t>(loadLe32(data, 0), 1, kLargest);
        for (std::size_t at = 4; at + 4 < size; at += 4 + kBiosSectorSize) {
            const std::uint32_t sector = loadLe32(data + at, 0);
            if (sector >= sectors_) continue;
            Sector& bytes = contents_[sector];
            bytes.fill(0);
            std::copy_n(data + at + 4, std::min<std::size_t>(kBiosSectorSize, size - at - 4), bytes.begin());
        }
    }

    std::uint64_t sectorCount() const override { return sectors_; }
    std::uint8_t read(std::uint64_t first, std::uint32_t count, std::uint8_t* buffer) override {
        if (first > sectors_ || count > sectors_ - first) return BiosSectorNotFound;
        for (std::uint32_t i = 0; i < count; ++i) {
            const auto found = contents_.find(first + i);
            std::uint8_t* out = buffer + std::size_t{i} * kBiosSectorSize;
            if (found == contents_.end()) std::fill_n(out, kBiosSectorSize, 0);
            else std::copy(found->second.begin(), found->second.end(), out);
        }
        return BiosOk;
    }
    std::uint8_t write(std::uint64_t first, std::uint32_t count, const std::uint8_t* buffer) override {
        if (first > sectors_ || count > sectors_ - first) return BiosSectorNotFound;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::copy_n(buffer + std::size_t{i} * kBiosSectorSize, kBiosSectorSize, contents_[first + i].begin());
        }
        return BiosOk;
    }
    bool flush() override { return true; }

private:
    using Sector = std::array<std::uint8_t, kBiosSectorSize>;
    std::uint64_t sectors_ = 1;
    std::map<std::uint64_t, Sector> contents_;
};
