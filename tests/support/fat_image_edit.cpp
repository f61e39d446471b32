/*
 * Reads a FAT file system's layout from its boot sector inside an image file, then edits the
 * image's bytes in place, giving tests on-disk states the standard tools do not produce. layoutOf
 * comes first: every other helper takes its FatImageLayout and uses it to turn cluster and entry
 * numbers into byte offsets. File chains are found by running mshowfat on the image.
 * moveRootCluster combines a sector copy, FAT edits and boot-sector updates. expectFsInfoRight
 * checks a FAT32 FSInfo sector against an earlier fsck.fat run.
 */
#include "support/fat_image_edit.h"

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "base/little_endian.h"


// The offsets are the standard BPB fields: sectors per cluster at 0x0D, reserved sectors at 0x0E,
// FAT count at 0x10, and FAT size at 0x16, or at 0x24 for FAT32.
FatImageLayout layoutOf(const std::string& path, std::uint32_t start, unsigned bits) {
    const auto boot = readImageSector(path, start);
    FatImageLayout l{path, start, bits};
    l.sectorsPerCluster = boot[0x0D];
    l.fatStart = start + loadLe16(boot.data(), 0x0E);
    l.fats = boot[0x10];
    l.perFat = bits == 32 ? loadLe32(boot.data(), 0x24) : loadLe16(boot.data(), 0x16);
    // Root entries are 32 bytes each, rounded up to whole sectors: 512 entries give 32 sectors.
    // FAT32 stores 0 entries here, so it adds nothing.
    const std::uint32_t rootSectors = (loadLe16(boot.data(), 0x11) * 32u + 511) / 512;
    l.dataStart = l.fatStart + l.fats * l.perFat + rootSectors;
    l.rootCluster = bits == 32 ? loadLe32(boot.data(), 0x2C) : 0;
    // The 16-bit total at 0x13 is used unless it is zero, in which case the 32-bit total at 0x20
    // is used.
    const std::uint32_t total = loadLe16(boot.data(), 0x13) != 0 ? loadLe16(boot.data(), 0x13) : loadLe32(boot.data(), 0x20);
    // start is added back because dataStart counts from the image's start, so this counts the
    // clusters between dataStart and the volume's end.
    l.clusters = (start + total - l.dataStart) / l.sectorsPerCluster;
    return l;
}

// Opening for both reading and writing means the file is neither created nor truncated; only the
// given bytes change.
void writeBytes(const std::string& path, std::uint64_t offset, const std::uint8_t* bytes, std::size_t size) {
    std::fstream stream(path, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekp(static_cast<std::streamoff>(offset));
    stream.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

// In every FAT.
void setFatEntry(const FatImageLayout& l, std::uint32_t n, std::uint32_t value) {
    // Entry n of FAT f is at (fatStart + f * perFat) * 512 + n * width. Example: on FAT16 with
    // fatStart 4, entry 3 of the first FAT is at byte 2054.
    const std::uint32_t width = l.bits / 8;
    std::uint8_t bytes[4];
    storeLe32(bytes, 0, value);
    for (std::uint32_t f = 0; f < l.fats; ++f) {
        writeBytes(l.path, std::uint64_t{l.fatStart + f * l.perFat} * 512 + std::uint64_t{n} * width, bytes, width);
    }
}

// The first cluster of a file in the root directory, by mshowfat.
std::uint32_t firstCluster(const FatImageLayout& l, const std::string& name) {
    // The number right after the first '<' in mshowfat's output is the first cluster; 0 means no
    // chain was printed.
    const std::string chain = runTool({"mshowfat", "-i", mtoolsDrive(l.path, l.start), "::/" + name}).output;
    const std::size_t at = chain.find('<');
    return at == std::string::npos ? 0 : static_cast<std::uint32_t>(std::stoul(chain.substr(at + 1)));
}
std::uint32_t lastCluster(const FatImageLayout& l, const std::string& name) {
    const std::string chain = runTool({"mshowfat", "-i", mtoolsDrive(l.path, l.start), "::/" + name}).output;
    // The last cluster follows the final '-'. A result of 0 means no '>' was printed.
    const std::size_t dash = chain.rfind('-');
    const std::size_t close = chain.rfind('>');
    if (close == std::string::npos) return 0;
    if (dash == std::string::npos || dash < chain.rfind('<')) return firstCluster(l, name);
    return static_cast<std::uint32_t>(std::stoul(chain.substr(dash + 1)));
}

// The root directory's entry for an 11-character name: its byte offset.
std::uint64_t rootEntryOffset(const FatImageLayout& l, const std::string& name11) {
    // A FAT32 root starts at its cluster's first sector, while a FAT12/16 fixed root follows the
    // last FAT. Only 32 sectors, 512 entries, are searched.
    const std::uint32_t first = l.bits == 32 ? l.dataStart + (l.rootCluster - 2) * l.sectorsPerCluster
                                             : l.fatStart + l.fats * l.perFat;
    for (std::uint32_t s = first; s < first + 32; ++s) {
        const auto sector = readImageSector(l.path, s);
        for (std::uint32_t at = 0; at < 512; at += 32) {
            // The raw 11-byte name field is compared, so name11 must be padded the way it is
            // stored, e.g. "README  TXT".
            if (std::string(reinterpret_cast<const char*>(sector.data()) + at, 11) == name11) {
                return std::uint64_t{s} * 512 + at;
            }
        }
    }
    // Records a non-fatal test failure and returns offset 0.
    ADD_FAILURE() << "no entry " << name11;
    return 0;
}

void setEntryStart(const FatImageLayout& l, const std::string& name11, std::uint32_t cluster) {
    const std::uint64_t entry = rootEntryOffset(l, name11);
    std::uint8_t low[2];
    std::uint8_t high[2];
    // The low 16 bits of the start cluster go at 0x1A; on FAT32 the high 16 bits go at 0x14.
    storeLe16(low, 0, static_cast<std::uint16_t>(cluster));
    storeLe16(high, 0, static_cast<std::uint16_t>(cluster >> 16));
    writeBytes(l.path, entry + 0x1A, low, 2);
    if (l.bits == 32) writeBytes(l.path, entry + 0x14, high, 2);
}


std::uint32_t fatEntryOf(const FatImageLayout& l, std::uint32_t n) {
    const std::uint32_t width = l.bits / 8;
    // Reads only the first FAT, and FAT32 entries have their top four bits dropped.
    const std::uint64_t offset = std::uint64_t{l.fatStart} * 512 + std::uint64_t{n} * width;
    const auto sector = readImageSector(l.path, static_cast<std::uint32_t>(offset / 512));
    const std::uint32_t at = static_cast<std::uint32_t>(offset % 512);
    return width == 4 ? loadLe32(sector.data(), at) & 0x0FFFFFFF : loadLe16(sector.data(), at);
}

std::uint32_t clusterFirstSector(const FatImageLayout& l, std::uint32_t n) {
    // Clusters are numbered from 2. Example: with dataStart 100 and 4 sectors per cluster, cluster
    // 5 starts at sector 112.
    return l.dataStart + (n - 2) * l.sectorsPerCluster;
}

void moveRootCluster(const FatImageLayout& l, std::uint32_t to) {
    const std::uint32_t from = l.rootCluster;
    for (std::uint32_t s = 0; s < l.sectorsPerCluster; ++s) {
        const auto sector = readImageSector(l.path, clusterFirstSector(l, from) + s);
        writeBytes(l.path, std::uint64_t{clusterFirstSector(l, to) + s} * 512, sector.data(), sector.size());
    }
    // The old entry is read before it is cleared, so its end-of-chain mark moves with the data, in
    // every FAT.
    setFatEntry(l, to, fatEntryOf(l, from));
    setFatEntry(l, from, 0);
    std::uint8_t bytes[4];
    storeLe32(bytes, 0, to);
    const auto boot = readImageSector(l.path, l.start);
    writeBytes(l.path, std::uint64_t{l.start} * 512 + 0x2C, bytes, 4);
    // The backup boot sector's offset is at 0x32, where 0 and 0xFFFF mean there is none; only
    // otherwise is the root cluster written there too.
    const std::uint32_t backup = loadLe16(boot.data(), 0x32);
    if (backup != 0 && backup != 0xFFFF) writeBytes(l.path, std::uint64_t{l.start + backup} * 512 + 0x2C, bytes, 4);
}

void expectFsInfoRight(const std::string& imagePath, std::uint32_t start, const ToolRun& fsck) {
    // The used and total counts come from the last "used/total clusters" figure in fsck.fat's
    // output.
    EXPECT_EQ(fsck.output.find("Free cluster summary"), std::string::npos) << fsck.output;
    const std::size_t slash = fsck.output.rfind(" clusters");
    // Finds the space before the slash that precedes the last " clusters", so sscanf reads e.g. "
    // 12/1000" as used 12 and total 1000.
    const std::size_t from = fsck.output.rfind(' ', fsck.output.rfind('/', slash));
    unsigned used = 0;
    unsigned total = 0;
    ASSERT_EQ(std::sscanf(fsck.output.c_str() + from, " %u/%u", &used, &total), 2) << fsck.output;
    const auto boot = readImageSector(imagePath, start);
    const auto info = readImageSector(imagePath, start + 1);
    // FSInfo's free count at 0x1E8 must equal total minus used, which is 988 in that example.
    EXPECT_EQ(loadLe32(info.data(), 0x1E8), total - used);
    const std::uint32_t hint = loadLe32(info.data(), 0x1EC);
    ASSERT_GE(hint, 2u);
    // The hint must name a real cluster, from 2 to total + 1.
    ASSERT_LT(hint, total + 2);
    const std::uint32_t fatStart = start + loadLe16(boot.data(), 0x0E);
    // A FAT sector holds 128 four-byte entries. Example: hint 300 is in FAT sector 2, at byte 176.
    const auto fat = readImageSector(imagePath, fatStart + hint / 128);
    EXPECT_EQ(loadLe32(fat.data(), hint % 128 * 4) & 0x0FFFFFFF, 0u) << "the next-free hint " << hint << " is in use";
}

