#include "exec/fat_stash.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "base/little_endian.h"
#include "disk/model.h"
#include "disk/sector_io.h"
#include "platform/program_files.h"
#include "run/switches.h"

namespace {

// The file: who it belongs to, the sectors, and a checksum of all that.
constexpr std::uint32_t kStashDrive = 0;
constexpr std::uint32_t kStashFatStart = 2;
constexpr std::uint32_t kStashWraps = 6;
constexpr std::uint32_t kStashStep = 10;
constexpr std::uint32_t kStashSectorCount = 14;
constexpr std::uint32_t kStashSectors = 16;
constexpr std::uint32_t kStashChecksumSize = 4;

struct Stash {
    bool usable = false;
    std::uint8_t drive = 0;
    std::uint32_t fatStart = 0;
    std::uint32_t sectors = 0;
    std::array<std::uint8_t, kStashedFatSectors * kSectorSize> bytes{};
};

Stash stash;

std::uint32_t checksum(const std::uint8_t* bytes, std::size_t size) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}

std::vector<std::uint8_t> encodeStash(std::int32_t wraps, std::uint32_t step) {
    const std::size_t dataSize = std::size_t{stash.sectors} * kSectorSize;
    std::vector<std::uint8_t> file(kStashSectors + dataSize + kStashChecksumSize);
    storeLe16(file.data(), kStashDrive, stash.drive);
    storeLe32(file.data(), kStashFatStart, stash.fatStart);
    storeLe32(file.data(), kStashWraps, static_cast<std::uint32_t>(wraps));
    storeLe32(file.data(), kStashStep, step);
    storeLe16(file.data(), kStashSectorCount, static_cast<std::uint16_t>(stash.sectors));
    std::copy_n(stash.bytes.begin(), dataSize, file.begin() + kStashSectors);
    const auto checked = static_cast<std::uint32_t>(kStashSectors + dataSize);
    storeLe32(file.data(), checked, checksum(file.data(), checked));
    return file;
}

std::vector<std::uint8_t> readStashFile() {
    std::vector<std::uint8_t> file;
    std::FILE* stream = openProgramFile(kFatStashFileName, FileAccess::Read);
    if (stream == nullptr) return file;
    std::uint8_t buffer[kSectorSize];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream)) > 0 && file.size() < 8 * kSectorSize;) {
        file.insert(file.end(), buffer, buffer + n);
    }
    std::fclose(stream);
    return file;
}

// The copy a cut-off run of this very conversion left, if the file is
// whole and names it.
bool loadStash(std::int32_t wraps, std::uint32_t step) {
    const std::vector<std::uint8_t> file = readStashFile();
    const std::size_t dataSize = std::size_t{stash.sectors} * kSectorSize;
    if (file.size() != kStashSectors + dataSize + kStashChecksumSize) return false;
    const auto checked = static_cast<std::uint32_t>(kStashSectors + dataSize);
    if (loadLe32(file.data(), checked) != checksum(file.data(), checked)) return false;
    if (loadLe16(file.data(), kStashDrive) != stash.drive || loadLe32(file.data(), kStashFatStart) != stash.fatStart ||
        loadLe32(file.data(), kStashWraps) != static_cast<std::uint32_t>(wraps) ||
        loadLe32(file.data(), kStashStep) != step || loadLe16(file.data(), kStashSectorCount) != stash.sectors) {
        return false;
    }
    std::copy_n(file.begin() + kStashSectors, dataSize, stash.bytes.begin());
    return true;
}

// Nothing of the conversion has been written yet: the disk holds the
// originals. An unreadable one is kept as zeros, what the conversion
// would read for it anyway.
bool makeStash(std::int32_t wraps, std::uint32_t step) {
    for (std::uint32_t s = 0; s < stash.sectors; ++s) {
        std::uint8_t* sector = stash.bytes.data() + std::size_t{s} * kSectorSize;
        if (readSectors(stash.drive, stash.fatStart + s, 1, sector) != 0) std::fill_n(sector, kSectorSize, 0);
    }
    // Under /readonly the disk keeps its originals: the copy in memory
    // serves, and a file that a cut-off run left stays for its recovery.
    if (options.readOnly) return true;
    const std::vector<std::uint8_t> file = encodeStash(wraps, step);
    // Committed with its name, so that a power loss cannot take it.
    return writeProgramFile(kFatStashFileName,
                            std::string_view(reinterpret_cast<const char*>(file.data()), file.size()),
                            FileReaders::Owner);
}

}  // namespace

bool openFatStash(std::uint8_t drive, std::uint32_t fatStart, std::uint32_t fatSectors, std::int32_t wraps,
                  std::uint32_t step, ConversionProgress progress) {
    stash.usable = false;
    stash.drive = drive;
    stash.fatStart = fatStart;
    stash.sectors = std::min(fatSectors, kStashedFatSectors);
    if (stash.sectors == 0 || progress == ConversionProgress::Done) return true;
    stash.usable = loadStash(wraps, step);
    // Once a step is done the disk no longer holds the originals: a copy
    // made from it now would be a copy of the conversion's own output.
    if (!stash.usable && progress == ConversionProgress::NotStarted) stash.usable = makeStash(wraps, step);
    return stash.usable;
}

bool readFatStash(std::uint8_t drive, std::uint32_t fatStart, std::uint32_t relative, std::uint8_t* sector) {
    if (!stash.usable || drive != stash.drive || fatStart != stash.fatStart || relative >= stash.sectors) return false;
    std::copy_n(stash.bytes.begin() + std::size_t{relative} * kSectorSize, kSectorSize, sector);
    return true;
}

void discardFatStash() {
    forgetFatStash();
    if (!options.readOnly) removeProgramFile(kFatStashFileName);
}

void forgetFatStash() { stash = Stash{}; }
