// Writes partition tables into a disk's bytes for tests: entries with their
// CHS triples computed from a geometry the way a DOS-era tool writes them.
#pragma once

#include <cstdint>
#include <vector>

struct TestGeometry {
    std::uint32_t heads = 16;
    std::uint32_t sectorsPerTrack = 63;
    std::uint32_t cylinderSectors() const { return heads * sectorsPerTrack; }
};

enum class ChsStyle { FromGeometry, AllFf };

struct TestEntry {
    std::uint8_t type = 0;
    std::uint32_t relativeStart = 0;  // as stored in the entry
    std::uint32_t sectorCount = 0;
    std::uint32_t absoluteStart = 0;  // where the CHS triples point
    ChsStyle chs = ChsStyle::FromGeometry;
    std::uint8_t bootIndicator = 0;
};

class TestDiskImage {
public:
    TestDiskImage(std::uint32_t sectors, TestGeometry geometry)
        : bytes_(static_cast<std::size_t>(sectors) * 512, 0), geometry_(geometry) {}

    // An entry in slot 0-3 of the table at tableSector; also writes the
    // table's signature.
    void setEntry(std::uint32_t tableSector, int slot, const TestEntry& entry);
    void setSignature(std::uint32_t tableSector);
    void setByte(std::uint32_t sector, std::uint32_t offset, std::uint8_t value) {
        bytes_[static_cast<std::size_t>(sector) * 512 + offset] = value;
    }
    std::vector<std::uint8_t>& bytes() { return bytes_; }
    const TestGeometry& geometry() const { return geometry_; }

private:
    void writeChs(std::uint8_t* at, std::uint32_t lba) const;
    std::vector<std::uint8_t> bytes_;
    TestGeometry geometry_;
};
