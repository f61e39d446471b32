// The resize driver run in the test process on a fixture image, with the
// placement the editor would hand back given in cylinders as a user picks
// it; and the files a layout description puts into each partition.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "exec/rescue_file.h"
#include "resize/resize_driver.h"
#include "support/fixture_image.h"

// First and last cylinder of the partition; the extended partition's first
// and last cylinder, or -1 for where the editor would leave them. For the
// extended partition itself only its bounds count.
// endCylinder kEndAtMinimum: the first cylinder end that holds the
// smallest size the editor offers.
constexpr std::uint32_t kEndAtMinimum = 0xFFFFFFFF;
struct CylinderPlacement {
    std::uint32_t startCylinder = 0;
    std::uint32_t endCylinder = 0;
    std::int32_t extStartCylinder = -1;
    std::int32_t extEndCylinder = -1;
};

struct ResizeOutcome {
    int result = -1;
    Placement placement;  // in sectors, as handed to the driver
    std::uint32_t minSize = 0;
    std::uint32_t maxSize = 0;
    std::string screen;
    std::string log;
    std::vector<std::uint16_t> rowsBefore;  // diagnostics of the scans
    std::vector<std::uint16_t> rowsAfter;
};

// Runs resizeMovePartition on the partition named `edited`, answering the
// surface test with "n" and every later prompt with a key.
ResizeOutcome resizeOnImage(const FixtureImage& image, const std::string& edited, const CylinderPlacement& where);

// The journal records the driver would write for that placement, with the
// size limits worked out first as the editor has them; the image is not
// changed.
std::vector<RescueRecord> planOnImage(const FixtureImage& image, const std::string& edited,
                                      const CylinderPlacement& where);

// Partition name -> path -> size, after every "file" and "delete" line.
std::map<std::string, std::map<std::string, std::size_t>> filesOf(const std::string& layout);
