// The emulated VGA for tests that run program routines in-process: a
// display in memory (or none), and everything put back at the end.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics.h"

enum class DisplayKind { Memory, Unavailable };

class GraphicsSession {
public:
    explicit GraphicsSession(GraphicsTextFont font = GraphicsTextFont::Rom8x14,
                             DisplayKind kind = DisplayKind::Memory, std::string screenshots = "");
    ~GraphicsSession();
    GraphicsSession(const GraphicsSession&) = delete;
    GraphicsSession& operator=(const GraphicsSession&) = delete;

    // The display of the last mode entry (nullptr before one).
    MemoryDisplay* display() const { return display_; }
    int displaysOpened() const { return opened_; }

private:
    MemoryDisplay* display_ = nullptr;
    int opened_ = 0;
};

// Enters graphics as initDisplay does and checks that it worked.
void enterGraphicsForTest(GraphicsSession& session);

// A picture read back from a PNG the program wrote (4-bit indexed).
struct PngPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;         // colour indices
    std::array<std::uint32_t, 16> palette{};  // 0xRRGGBB
    std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};
// Throws std::runtime_error when the bytes are not such a PNG.
PngPicture decodePng(const std::string& bytes);

// What the map's bar row (y = 29, x = 0 to 639) holds after the frame and
// drawDiskMap for entries given as cylinders: the frame's white ends, each
// partition on the pixels of its cylinders, black where no partition lies.
struct MapPartition {
    std::uint32_t startCylinder;
    std::uint32_t endCylinder;
    bool selected;
};
std::array<std::uint8_t, 640> expectedBarRow(const std::vector<MapPartition>& partitions,
                                             std::uint32_t totalCylinders);
