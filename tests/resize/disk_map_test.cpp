// The disk map's columns: each partition's cylinders scaled to the width of
// the text or the graphics map.
#include "resize/disk_map.h"

#include <gtest/gtest.h>

#include "run/output.h"
#include "support/model_builder.h"

namespace {

constexpr std::uint32_t kCylinder = 1008;  // the builder's 16 x 63 disk

using Columns = std::pair<std::uint16_t, std::uint16_t>;

Columns span(unsigned first, unsigned last) {
    return {static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(last)};
}

struct DiskMapTest : ::testing::Test {
    void TearDown() override { graphicsActive = 0; }
    // The columns of a partition from `first` to `last` cylinder, alone on
    // the builder's disk of 100 cylinders.
    Columns columns(ModelBuilder& model, std::uint32_t first, std::uint32_t last) {
        Partition& p = model.primary(0, 0x06, first * kCylinder, (last - first + 1) * kCylinder);
        MapEntryList list;
        addMapEntry(list, &p, 0);
        placeMapColumns(list);
        return {list.front().startColumn, list.front().endColumn};
    }
};

TEST_F(DiskMapTest, TextAndGraphicsScaleTheSameCylinders) {
    const struct {
        std::uint16_t graphics;
        std::uint16_t width;
    } cases[] = {{0, 78}, {1, 638}};
    for (const auto& c : cases) {
        graphicsActive = c.graphics;
        ModelBuilder model;
        EXPECT_EQ(mapWidth(), c.width);
        EXPECT_EQ(columns(model, 50, 99), span(50 * c.width / 100, c.width - 1)) << "up to the map's last column";
        ModelBuilder other;
        EXPECT_EQ(columns(other, 10, 19), span(10 * c.width / 100, 20 * c.width / 100 - 1))
            << "up to where cylinder 20 begins";
    }
}

TEST_F(DiskMapTest, WithoutValidChsTheWholeDiskIsScaled) {
    ModelBuilder model;
    model.disk().chsValid = 0;
    model.disk().totalSectors = 400 * kCylinder;  // beyond the CHS cylinders
    EXPECT_EQ(columns(model, 300, 399), span(300 * 78 / 400, 77));
}

TEST_F(DiskMapTest, ColumnsAreThirtyTwoBitsTruncatedToSixteen) {
    // One sector a cylinder: 100000 x 638 fits in 32 bits, and over 2 total
    // cylinders the quotient 31900000 keeps its low 16 bits.
    graphicsActive = 1;
    ModelBuilder model;
    Disk& disk = model.disk();
    disk.cylinderSectors = 1;
    disk.chsTotalSectors = 2;
    Partition& p = model.primary(0, 0x06, 100000, 2);
    MapEntryList list;
    addMapEntry(list, &p, 0);
    placeMapColumns(list);
    EXPECT_EQ(list.front().startColumn, static_cast<std::uint16_t>(100000u * 638u / 2u));
}

TEST_F(DiskMapTest, ADiskWithoutCylindersMapsToColumnZero) {
    ModelBuilder model;
    model.disk().chsTotalSectors = 0;
    EXPECT_EQ(columns(model, 10, 20), span(0, 0));
}

}  // namespace
