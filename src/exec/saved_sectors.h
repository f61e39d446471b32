// "rescue.sec": sectors computed before a change begins (a rewritten FAT,
// directory sectors with new cluster numbers) and kept beside the journal,
// whose KindSaved records write them to the disk. Writing a saved sector is
// the same whether it is done once or again after a reset, and a FAT
// rewritten this way is one record, not one per changed link.
//
// The file: a header sector (its kind, the drive, the number of sectors, a
// hash of the journal's records that binds it to that journal, and a
// checksum of the sectors), then the sectors. It is written and committed
// before the journal is complete, and checked whole before the journal's
// first disk write.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "exec/rescue_file.h"

inline constexpr const char* kSavedSectorsFileName = "rescue.sec";

// The hash of a plan's records that the file carries.
std::uint32_t recordsHash(const std::vector<RescueRecord>& records);

// Writes the file as its sectors come; nothing is in place for a journal
// until finish() returns true.
class SavedSectorsWriter {
public:
    SavedSectorsWriter() = default;
    SavedSectorsWriter(const SavedSectorsWriter&) = delete;
    SavedSectorsWriter& operator=(const SavedSectorsWriter&) = delete;
    ~SavedSectorsWriter();

    bool begin(std::uint8_t drive);
    // count x 512 bytes.
    bool append(const std::uint8_t* sectors, std::uint32_t count);
    std::uint32_t sectorsWritten() const { return count_; }
    // Header written, file committed.
    bool finish(std::uint32_t hashOfRecords);

private:
    std::FILE* stream_ = nullptr;
    std::uint8_t drive_ = 0;
    std::uint32_t count_ = 0;
    std::uint32_t checksum_ = 0;
};

// True when the journal's saved records find their sectors: the file is
// whole, of their drive, bound to these records and long enough. A journal
// without saved records needs no file.
bool savedSectorsUsable(const std::vector<RescueRecord>& records);
// One step. False when the file cannot be read: the step stays undone,
// and is done whole by the run that completes the journal.
bool writeSavedSectors(const SavedRecord& record, std::uint8_t drive);
void removeSavedSectors();
