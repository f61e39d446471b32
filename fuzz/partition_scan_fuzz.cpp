// The start-up's reading of a hostile disk: detection, the table scan with
// its diagnostics, and the FAT analysis, on a sparse disk in memory.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "disk/drive_detection.h"
#include "disk/fat_analysis.h"
#include "disk/partition_scan.h"
#include "fuzz/sparse_disk.h"
#include "support/journal_scene.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    JournalScene scene;
    attachBiosDisk(std::make_unique<SparseDisk>(data, size), {});
    if (detectDisks() != 0 && scanAllDisks() != 0) analyzeAllFat();
    resetDiskModel();
    return 0;
}
