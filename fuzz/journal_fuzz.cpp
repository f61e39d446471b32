// A hostile "rescue.dat" found at start-up, carried out on a small disk in
// memory: the first three bytes are the clock's marker (the step to resume
// at), the rest is the file. Whatever it holds, the executor must end.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "exec/executor.h"
#include "exec/rescue_file.h"
#include "shell/screen_reporter.h"
#include "support/journal_files.h"
#include "support/journal_scene.h"
#include "support/recording_disk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    // "n" to the surface test, then a key for every later prompt.
    JournalScene scene("n" + std::string(15, ' '));
    addPatternDisk(16 * 63 * 4);
    setRecordedMarker(data[0] | data[1] << 8 | data[2] << 16);
    if (std::FILE* file = std::fopen(kRescueFileName, "wb")) {
        std::fwrite(data + 3, 1, size - 3, file);
        std::fclose(file);
    }
    // What its writer would have recorded beside it, so that the records
    // themselves reach the executor rather than its bond's check alone.
    recordJournalBond(".");
    executeRescueFile(screenReporter(), JournalEnd::Delete);
    takeEvents();
    return 0;
}
