/*
 * Sets up the emulated VGA for a test, decodes the program's PNG screenshots, and predicts the
 * disk map's bar row. The session's display factory remembers the MemoryDisplay it hands out and
 * counts every call. The constructor and the destructor both reset graphicsActive to 0 and
 * textRowHeight to 14. decodePng accepts only 4-bit indexed pictures with unfiltered rows.
 */
#include "support/graphics_session.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "run/output.h"

GraphicsSession::GraphicsSession(GraphicsTextFont font, DisplayKind kind, std::string screenshots) {
    VgaSettings settings;
    settings.textFont = font;
    settings.screenshotDirectory = std::move(screenshots);
    if (kind == DisplayKind::Memory) {
        // The factory captures this, so the session must outlive every mode entry. display_ is a
        // non-owning pointer, because the display itself leaves in the returned unique_ptr.
        settings.display = [this]() -> std::unique_ptr<GraphicsDisplay> {
            auto display = std::make_unique<MemoryDisplay>();
            display_ = display.get();
            ++opened_;
            return display;
        };
    } else {
        settings.display = [this]() -> std::unique_ptr<GraphicsDisplay> {
            ++opened_;
            return std::make_unique<UnavailableDisplay>("none in this test");
        };
    }
    configureVga(std::move(settings));
    graphicsActive = 0;
    textRowHeight = 14;
}

GraphicsSession::~GraphicsSession() {
    // Leaves the mode without touching the terminal.
    configureVga(VgaSettings{});
    graphicsActive = 0;
    textRowHeight = 14;
}

void enterGraphicsForTest(GraphicsSession&) {
    // A failed ASSERT here returns only from this helper, so a caller that must stop has to check
    // for a fatal failure itself.
    ASSERT_TRUE(initDisplay(false));
    ASSERT_EQ(graphicsActive, 1);
    graphicsClear();
}

namespace {

// Reads four bytes at `at`, most significant first: 00 00 02 80 gives 640. bytes.at throws when
// fewer than four bytes remain.
std::uint32_t bigEndian(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes.at(at + i));
    return value;
}

}  // namespace

PngPicture decodePng(const std::string& bytes) {
    if (bytes.size() < 8 || bytes.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) {
        throw std::runtime_error("not a PNG");
    }
    PngPicture picture;
    std::string packed;
    // Each chunk has a length, a type, its data and a four-byte CRC, hence the step of 12 plus the
    // length. IDAT data is concatenated because all of it forms one zlib stream.
    for (std::size_t at = 8; at + 8 <= bytes.size();) {
        const std::uint32_t length = bigEndian(bytes, at);
        const std::string type = bytes.substr(at + 4, 4);
        const std::string data = bytes.substr(at + 8, length);
        if (type == "IHDR") {
            picture.width = static_cast<int>(bigEndian(data, 0));
            picture.height = static_cast<int>(bigEndian(data, 4));
            // Byte 8 is the bit depth and byte 9 the colour type; together, 4 and 3 mean four-bit
            // palette indices.
            if (data.at(8) != 4 || data.at(9) != 3) throw std::runtime_error("not a 4-bit indexed PNG");
        } else if (type == "PLTE") {
            for (std::size_t i = 0; i < 16 && i * 3 + 2 < data.size(); ++i) {
                picture.palette[i] = static_cast<std::uint8_t>(data[i * 3]) << 16 |
                                     static_cast<std::uint8_t>(data[i * 3 + 1]) << 8 |
                                     static_cast<std::uint8_t>(data[i * 3 + 2]);
            }
        } else if (type == "IDAT") {
            packed += data;
        }
        at += 12 + length;
    }
    // A row packs two pixels per byte, rounded up (width 639 gives 320 bytes), after one filter
    // byte. The decompressed size must therefore match exactly.
    const std::size_t rowBytes = (static_cast<std::size_t>(picture.width) + 1) / 2;
    std::string raw(static_cast<std::size_t>(picture.height) * (rowBytes + 1), '\0');
    uLongf rawSize = static_cast<uLongf>(raw.size());
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawSize, reinterpret_cast<const Bytef*>(packed.data()),
                   static_cast<uLong>(packed.size())) != Z_OK ||
        rawSize != raw.size()) {
        throw std::runtime_error("bad PNG data");
    }
    picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height);
    for (int y = 0; y < picture.height; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * (rowBytes + 1);
        if (raw[row] != 0) throw std::runtime_error("PNG row filter other than none");
        for (int x = 0; x < picture.width; ++x) {
            const auto byte = static_cast<std::uint8_t>(raw[row + 1 + static_cast<std::size_t>(x) / 2]);
            // An even x takes the high nibble and an odd x the low one.
            picture.pixels[static_cast<std::size_t>(y) * picture.width + x] = x % 2 == 0 ? byte >> 4 : byte & 0x0F;
        }
    }
    return picture;
}

std::array<std::uint8_t, 640> expectedBarRow(const std::vector<MapPartition>& partitions,
                                             std::uint32_t totalCylinders) {
    std::array<std::uint8_t, 640> row{};
    // A selected partition is colour 2. The others alternate between 13 and 5 by their index in
    // the list, not by their place on the disk.
    const auto colour = [](const MapPartition& p, std::size_t index) -> std::uint8_t {
        return p.selected ? 2 : (index % 2 == 0 ? 13 : 5);
    };
    row[0] = row[639] = 15;  // the frame's sides
    // Pixel x shows what lies on the disk just before its right edge, the
    // cylinder ceil(x x total / 638) - 1: a partition's pixels end where the
    // next cylinder's begin.
    for (std::uint64_t x = 1; x <= 638; ++x) {
        // With 1276 cylinders, pixel 1 gets (1276 + 637) / 638 - 1 = 1, so it shows cylinder 1 and
        // covers cylinders 0 and 1. Where partitions share a pixel, later ones in the list
        // overwrite earlier ones.
        const std::uint64_t cylinder = (x * totalCylinders + 637) / 638 - 1;
        for (std::size_t i = 0; i < partitions.size(); ++i) {
            const MapPartition& p = partitions[i];
            if (cylinder >= p.startCylinder && cylinder <= p.endCylinder) row[x] = colour(p, i);
        }
    }
    // A partition narrower than a pixel keeps the pixel where it begins.
    for (std::size_t i = 0; i < partitions.size(); ++i) {
        const MapPartition& p = partitions[i];
        const std::uint64_t first = std::uint64_t{p.startCylinder} * 638 / totalCylinders;
        const std::uint64_t next = (std::uint64_t{p.endCylinder} + 1) * 638 / totalCylinders;
        // With 6380 cylinders, a partition on cylinders 100 to 104 gives first 10 and next 10.
        // Pixel 11 would otherwise show cylinder 109, so it is set here.
        if (next <= first + 1) row[first + 1] = colour(p, i);
    }
    return row;
}
