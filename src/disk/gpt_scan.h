// Reads a GUID partition table: both headers and both entry arrays checked,
// the sound copy taken, its partitions made into the model's records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disk/model.h"

// Why a copy of the table is not sound.
enum class GptFault {
    None,
    Unreadable,
    Signature,
    Revision,
    HeaderSize,
    HeaderCrc,
    Place,
    UsableRange,
    ArrayPlace,
    ArrayCrc,
    EntryOutside,
    EntriesOverlap,
};

// A master boot record that stands for a GUID table: an 0EEh entry, alone
// (protective) or beside others that mirror some of its partitions.
bool protectsGuidTable(const std::uint8_t* masterBootRecord);

// The CRC-32 of a header as stored: over its own size, its CRC field taken
// as zero.
std::uint32_t gptHeaderCrc(const std::uint8_t* header, std::uint32_t headerSize);
std::uint32_t gptArrayCrc(const std::uint8_t* array, std::size_t bytes);

// One header read from `lba` of a disk of `totalSectors`: every field
// checked that the header alone can tell, its facts into `facts`.
GptFault checkGptHeader(const std::uint8_t* sector, std::uint64_t lba, std::uint64_t totalSectors,
                        GptHeaderFacts& facts);
// The array the header names: its CRC, and every entry in use inside the
// usable range and clear of the others.
GptFault checkGptArray(const std::uint8_t* header, const GptHeaderFacts& facts,
                       const std::vector<std::uint8_t>& array);
const char* gptFaultText(GptFault fault);

// Reads the table the master boot record in `mbr` protects into the disk's
// `gpt` and an empty master boot record table into `place` (the anchor of
// the table's partitions); the partitions found are appended to `found` in
// table order. 0 when the disk's table is withheld (raised diagnostics say
// why).
int scanGuidTable(const std::uint8_t* mbr, Disk* disk, std::unique_ptr<PartitionTable>& place,
                  std::vector<Partition*>& found);

// The GUID as text, 36 characters in the usual groups.
std::string guidText(const Guid& guid);
// The name of a GUID type the program knows, or nullptr.
const char* gptTypeName(const Guid& type);
// ESP and basic data partitions hold FAT file systems of any width.
bool gptFatKind(const Guid& type);
