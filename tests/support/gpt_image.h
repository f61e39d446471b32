// Disk images with a GUID partition table, made by sfdisk (label gpt) and
// formatted by mkfs.fat, and the tables as sfdisk and sgdisk read them back.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/fixture_image.h"

inline constexpr const char* kEspType = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";
inline constexpr const char* kBasicDataType = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
inline constexpr const char* kLinuxType = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";

struct GptPlanned {
    std::string type;
    std::uint32_t mib = 0;
    std::string name;
    unsigned fatBits = 0;      // 0: left zero-filled
    std::uint32_t fileBytes = 0;  // a file /KEEP.BIN of that size when formatted
    std::uint32_t gapMib = 0;  // free space before it
};

// One entry as sfdisk dumps it.
struct GptRow {
    std::uint32_t start = 0;
    std::uint32_t sectors = 0;
    std::string type;
    std::string uuid;
    std::string name;
};

struct GptDump {
    std::string labelId;
    std::uint64_t firstLba = 0;
    std::uint64_t lastLba = 0;
    std::vector<GptRow> rows;
};

// A disk of `mib` MiB; the partitions 1 MiB aligned, in order.
GptDump buildGptImage(const std::string& path, std::uint32_t mib, const std::vector<GptPlanned>& planned);
GptDump dumpGpt(const std::string& path);

// sgdisk -v and sfdisk --verify both content; their words otherwise.
std::string gptProblems(const std::string& path);

// Sector access for damaging a table in a test.
std::array<std::uint8_t, 512> loadSector(const std::string& path, std::uint64_t sector);
void storeSector(const std::string& path, std::uint64_t sector, const std::array<std::uint8_t, 512>& bytes);
