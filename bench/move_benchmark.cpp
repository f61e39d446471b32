// How fast a journal move runs over an image file, with the progress mark
// kept in the page-cache order (ordered) and with every mark synced to the
// storage first (durable). Run with bench/run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "disk/drive_detection.h"
#include "disk/model.h"
#include "disk/sector_io.h"
#include "exec/sector_operations.h"
#include "platform/bios_disk.h"
#include "platform/cmos.h"
#include "platform/console.h"
#include "platform/durability.h"
#include "platform/file_disk.h"
#include "run/output.h"
#include "shell/screen_reporter.h"
#include "shell/startup.h"

namespace {

constexpr std::uint32_t kImageSectors = 64 * 2048;  // 64 MiB
constexpr std::uint32_t kMovedSectors = 32 * 2048;  // 32 MiB moved up by 1 MiB

std::string makeImage() {
    char path[] = "/tmp/tolvane-bench-XXXXXX";
    const int fd = ::mkstemp(path);
    std::vector<char> chunk(1 << 20);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 7 + i / 512);
    for (std::uint32_t written = 0; written < kImageSectors / 2048; ++written) {
        // Every MiB differs, so a moved sector can be told from the one it replaced.
        for (char& byte : chunk) ++byte;
        if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) std::abort();
    }
    ::close(fd);
    return path;
}

void moveBenchmark(benchmark::State& state, Durability mode) {
    const std::string image = makeImage();
    std::string error;
    auto disk = FileDisk::open(image, DiskAccess::ReadWrite, error);
    if (!disk) {
        state.SkipWithError(error.c_str());
        return;
    }
    attachBiosDisk(std::move(disk), BiosDiskSettings{});
    InMemoryCmos clock;
    useCmos(&clock);
    redirectScreen([](std::string_view) {});
    if (!detectDisks()) {
        state.SkipWithError("the image was not detected");
        return;
    }
    setDurabilityMode(mode);
    setCmosDurability(mode);
    setMarkerDataBarrier(diskBarrier);
    for (auto _ : state) {
        stepNumber = 1;
        wrapCount = 0;
        resumeStep = 0;
        resumeWraps = 0;
        ProgressTracker progress(screenReporter(), kMovedSectors);
        moveRun(0x80, 2048, 4096, kMovedSectors, progress);
    }
    // The last step must have landed: the moved data's first sector now
    // holds what the source's first sector held.
    std::vector<std::uint8_t> target(512);
    readSectors(0x80, 4096, 1, target.data());
    // Byte 1 of each MiB is 7 plus its number from 1: MiB 1 (sector 2048)
    // holds 9, MiB 2 (sector 4096) held 10 before the move.
    if (target[1] != 9) {
        state.SkipWithError("the move did not happen");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kMovedSectors * 512);
    detachAllBiosDisks();
    resetDiskModel();
    useCmos(nullptr);
    std::remove(image.c_str());
}

}  // namespace

BENCHMARK_CAPTURE(moveBenchmark, ordered, Durability::Ordered)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(moveBenchmark, durable, Durability::Durable)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
