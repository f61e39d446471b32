// Disk images built at test time from a short layout description by
// tests/fixtures/make-image (its header documents the description), and the
// independent tools that check them: sfdisk, fsck.fat and mtools.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/program_run.h"

struct FixturePartition {
    std::string name;
    std::string kind;  // "primary", "extended" or "logical"
    std::uint8_t type = 0;
    std::uint32_t start = 0;
    std::uint32_t sectors = 0;
    unsigned fatBits = 0;  // 0 when it got no file system
    std::uint32_t tableSector = 0;  // the sector that holds its entry
};

struct FixtureImage {
    std::string path;
    std::vector<FixturePartition> partitions;  // in description order

    // Throws when the description named no such partition.
    const FixturePartition& partition(const std::string& name) const;
};

// Builds the image at `path`; throws with the builder's message when the
// description is refused or a tool fails.
FixtureImage buildImage(const std::string& description, const std::string& path);

// The text of tests/fixtures/NAME.layout.
std::string fixtureLayout(const std::string& name);

// What make-image writes into a file of that path and size.
std::string fixtureFileContent(const std::string& path, std::size_t size);

// The tools the builder and the checks need that are not installed,
// separated by blanks; empty when all are there.
std::string missingFixtureTools();

struct ToolRun {
    int exitStatus = -1;
    std::string output;
    std::string errors;
};

// Runs a tool found on PATH (with the system directories added), with the
// environment mtools needs for partitions inside a disk image.
ToolRun runTool(const std::vector<std::string>& arguments, const std::string& input = "");

// The file system that begins at sector `start` of an image, for mtools -i.
std::string mtoolsDrive(const std::string& imagePath, std::uint32_t start);

// fsck.fat -n on the sectors [start, start + sectors) of an image.
ToolRun checkFatFileSystem(const std::string& imagePath, std::uint32_t start, std::uint32_t sectors);

// The bytes of a file in the file system that begins at sector `start`;
// throws when mtools cannot read it.
std::string readFatFile(const std::string& imagePath, std::uint32_t start, const std::string& path);

// One 512-byte sector of an image; zeros past its end.
std::array<std::uint8_t, 512> readImageSector(const std::string& imagePath, std::uint32_t sector);

// The partitions as sfdisk reads them back: number (1-4 primary slots, 5 on
// logical), start, size and type.
struct TablePartition {
    unsigned number = 0;
    std::uint32_t start = 0;
    std::uint32_t sectors = 0;
    std::uint8_t type = 0;
};
std::vector<TablePartition> readPartitionTable(const std::string& imagePath);

// Base for tests that build images: skips the test, naming the tools, when
// the builder or the checkers are not installed.
class FixtureImageTest : public ::testing::Test {
protected:
    void SetUp() override;
    FixtureImage build(const std::string& description, const std::string& fileName = "disk.img");

    TemporaryDirectory directory;
};
