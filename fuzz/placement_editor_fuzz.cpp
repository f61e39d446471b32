// The placement editor's promise, as a property: whatever keys are pressed,
// on whatever layout, the partition it shows lies within its limits, is no
// smaller than the minimum and no larger than the maximum (in sectors), and
// overlaps no neighbour on the map.
//
// Input: byte 0 picks the layout (primaries only, or an extended partition
// with one or two logical ones; a primary below and above, each or none),
// bytes 1-4 the places, 5 and 6 the minimum and maximum size around the
// edited partition's own; every further byte is a key code. With an
// extended partition, its bounds must also hold every logical partition.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "resize/placement_editor.h"
#include "support/model_builder.h"

namespace {

constexpr std::uint32_t kCylinder = 1008;
constexpr std::uint32_t kTrack = 63;
constexpr std::uint32_t kCylinders = 100;

void describe(const PlacementEditor& editor) {
    std::fprintf(stderr, "mode %d, shown %u-%u (sectors %u-%u), limits %u-%u, size %u-%u sectors; map:", editor.mode,
                 editor.entry->startCylinder, editor.entry->endCylinder, editor.startSector, editor.endSector,
                 editor.lowCylinder, editor.highCylinder, editor.minSize, editor.maxSize);
    for (const MapEntry& other : editor.mapList) {
        std::fprintf(stderr, " %u-%u%s", other.startCylinder, other.endCylinder, other.side == 0 ? "(logical)" : "");
    }
    std::fprintf(stderr, "; extended %u-%u\n", editor.extStart, editor.extEnd);
}

#define check(holds)                                               \
    do {                                                           \
        if (!(holds)) {                                            \
            std::fprintf(stderr, "property broken: %s\n", #holds); \
            describe(editor);                                      \
            std::abort();                                          \
        }                                                          \
    } while (false)

void checkPlacement(const PlacementEditor& editor) {
    const MapEntry& entry = *editor.entry;
    check(entry.startCylinder <= entry.endCylinder);
    check(entry.startCylinder >= editor.lowCylinder && entry.endCylinder <= editor.highCylinder);
    const std::uint32_t sectors = editor.endSector - editor.startSector + 1;
    check(editor.startSector <= editor.endSector);
    check(sectors >= editor.minSize && sectors <= editor.maxSize);
    for (const MapEntry& other : editor.mapList) {
        if (&other == &entry || other.partition == nullptr || other.partition->isExtended) continue;
        check(other.endCylinder < entry.startCylinder || other.startCylinder > entry.endCylinder);
    }
}

// Primaries only: [below] < edited < [above], all within the disk.
Partition& primaryLayout(ModelBuilder& model, const std::uint8_t* data) {
    const std::uint32_t belowEnd = data[1] % 30;
    const std::uint32_t start = belowEnd + 1 + data[2] % 10;
    const std::uint32_t end = start + data[3] % 30;
    const std::uint32_t aboveStart = end + 1 + data[4] % 20;
    int slot = 0;
    if (data[0] & 1) model.primary(slot++, 0x06, kTrack, (belowEnd + 1) * kCylinder - kTrack);
    Partition& edited = model.primary(slot++, 0x06, start * kCylinder, (end + 1 - start) * kCylinder);
    if ((data[0] & 2) && aboveStart < kCylinders) {
        model.primary(slot++, 0x06, aboveStart * kCylinder, (kCylinders - aboveStart) * kCylinder);
    }
    return edited;
}

// [below] < extended with logical A and [logical B] < [above]; records one
// track before their partitions, or (bit 5) a whole cylinder. Bit 4 edits B
// instead of A.
Partition& logicalLayout(ModelBuilder& model, const std::uint8_t* data) {
    const bool cylinderBelow = (data[0] & 0x20) != 0;
    const std::uint32_t belowEnd = data[1] % 20;
    const std::uint32_t extStart = belowEnd + 1 + data[2] % 5;
    const std::uint32_t aStart = extStart + (cylinderBelow ? 1 : 0) + data[2] / 5 % 4;
    const std::uint32_t aEnd = aStart + data[3] % 15;
    const std::uint32_t bStart = aEnd + 1 + (cylinderBelow ? 1 : 0) + data[3] / 15 % 5;
    const std::uint32_t bEnd = bStart + data[4] % 15;
    const std::uint32_t extEnd = bEnd + data[4] / 15 % 6;
    int slot = 0;
    if (data[0] & 1) model.primary(slot++, 0x06, kTrack, (belowEnd + 1) * kCylinder - kTrack);
    Partition& extended =
        model.primary(slot++, 0x05, extStart * kCylinder, (extEnd + 1 - extStart) * kCylinder);
    const auto placed = [&](std::uint32_t first, std::uint32_t& record) {
        record = cylinderBelow ? (first - 1) * kCylinder : first * kCylinder;
        return cylinderBelow ? first * kCylinder : first * kCylinder + kTrack;
    };
    std::uint32_t aRecord = 0, bRecord = 0;
    const std::uint32_t aSector = placed(aStart, aRecord);
    Partition& a = model.logical(extended, aRecord, 0x06, aSector, (aEnd + 1) * kCylinder - aSector);
    Partition* edited = &a;
    if (data[0] & 0x40) {
        const std::uint32_t bSector = placed(bStart, bRecord);
        Partition& link = model.link(bRecord, (bEnd + 1) * kCylinder - bRecord);
        Partition& b = model.logical(link, bRecord, 0x06, bSector, (bEnd + 1) * kCylinder - bSector);
        if (data[0] & 0x10) edited = &b;
    }
    if ((data[0] & 2) && extEnd + 1 < kCylinders) {
        model.primary(slot++, 0x06, (extEnd + 1) * kCylinder, (kCylinders - extEnd - 1) * kCylinder);
    }
    return *edited;
}

void checkExtended(const PlacementEditor& editor) {
    if (!editor.hasExtended) return;
    check(editor.extStart <= editor.extEnd);
    for (const MapEntry& other : editor.mapList) {
        if (other.partition == nullptr || other.partition->isExtended || other.side != 0) continue;
        check(other.startCylinder >= editor.extStart && other.endCylinder <= editor.extEnd);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 7) return 0;
    ModelBuilder model;
    Partition& edited = (data[0] & 8) ? logicalLayout(model, data) : primaryLayout(model, data);
    edited.resizable = (data[0] & 4) ? 1 : 0;
    // The size it has lies between the two, as the analysis leaves it.
    const std::uint32_t current = edited.sectorCount / kCylinder + 1;
    const std::uint32_t minSize = std::min<std::uint32_t>((1 + data[5] % current) * kCylinder, edited.sectorCount);
    const std::uint32_t maxSize = std::max<std::uint32_t>((current + data[6] % 60) * kCylinder, edited.sectorCount);
    PlacementEditor editor;
    if (setupEditor(editor, edited, minSize, maxSize) == EditorSetup::Ready) {
        for (std::size_t i = 7; i < size; ++i) {
            applyEditorKey(editor, data[i]);
            settlePlacement(editor);
            if (editor.entry != nullptr) checkPlacement(editor);
            checkExtended(editor);
        }
    }
    freeMapEntries(editor.mapList);
    return 0;
}
