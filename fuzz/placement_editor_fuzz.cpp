// The placement editor's promise, as a property: whatever keys are pressed,
// on whatever layout, the partition it shows lies within its limits, is no
// smaller than the minimum and no larger than the maximum (in sectors), and
// overlaps no neighbour on the map.
//
// Input: byte 0 picks the layout's neighbours (a primary partition below
// and above, each or none), bytes 1-4 their places and the edited one's, 5
// and 6 the minimum and maximum size in cylinders around its own; every further byte is a
// key code.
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
    for (const MapEntry& other : editor.mapList) std::fprintf(stderr, " %u-%u", other.startCylinder, other.endCylinder);
    std::fprintf(stderr, "\n");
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 7) return 0;
    ModelBuilder model;
    // Cylinders: [below] < edited < [above], all within the disk.
    const std::uint32_t belowEnd = data[1] % 30;
    const std::uint32_t start = belowEnd + 1 + data[2] % 10;
    const std::uint32_t end = start + data[3] % 30;
    const std::uint32_t aboveStart = end + 1 + data[4] % 20;
    int slot = 0;
    if (data[0] & 1) model.primary(slot++, 0x06, kTrack, (belowEnd + 1) * kCylinder - kTrack);
    Partition& edited = model.primary(slot++, 0x06, start * kCylinder, (end + 1 - start) * kCylinder);
    edited.resizable = (data[0] & 4) ? 1 : 0;
    if ((data[0] & 2) && aboveStart < kCylinders) {
        model.primary(slot++, 0x06, aboveStart * kCylinder, (kCylinders - aboveStart) * kCylinder);
    }
    // The size it has lies between the two, as the analysis leaves it.
    const std::uint32_t current = end + 1 - start;
    const std::uint32_t minSize = (1 + data[5] % current) * kCylinder;
    const std::uint32_t maxSize = (current + data[6] % 60) * kCylinder;
    PlacementEditor editor;
    if (setupEditor(editor, edited, minSize, maxSize) == EditorSetup::Ready) {
        for (std::size_t i = 7; i < size; ++i) {
            applyEditorKey(editor, data[i]);
            settlePlacement(editor);
            checkPlacement(editor);
        }
    }
    freeMapEntries(editor.mapList);
    return 0;
}
