/*
 * Names partition types and prints a partition's information pages through logPrintf.
 * showPartitionInfo prints the table-entry page (MBR or GPT form) first. For a logical partition
 * it then prints the page of the extended entry whose table led to it, and after that two pages of
 * FAT boot-sector facts. pageBreak pauses and clears only when outputMode is ScreenOnly; in any
 * other mode the pages run on with newlines between them. partitionInformation wraps this as menu
 * operation 3.
 */
#include "shell/partition_info.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "disk/gpt_scan.h"
#include "platform/console.h"
#include "run/output.h"
#include "shell/partition_list.h"

namespace {

struct TypeName {
    std::uint8_t type;
    const char* name;
};

// Searched linearly. An ID missing from the table is named "Unknown Partition Type". The longest
// name here has 27 characters, which with its terminator fills kTypeNameSize.
constexpr TypeName kTypeNames[] = {
    {0x01, "DOS FAT12"},
    {0x02, "XENIX Root"},
    {0x03, "XENIX Usr"},
    {0x04, "DOS FAT16"},
    {0x05, "Extended Partition"},
    {0x06, "BigDOS FAT16"},
    {0x07, "OS/2 HPFS / Windows NT NTFS"},
    {0x08, "AIX"},
    {0x09, "AIX Boot"},
    {0x0A, "OS/2 Boot Manager"},
    {0x0B, "Windows FAT32"},
    {0x0C, "Windows FAT32 (LBA)"},
    {0x0E, "BigDOS FAT16 (LBA)"},
    {0x0F, "Extended Partition (LBA)"},
    {0x40, "VENIX"},
    {0x51, "Novell"},
    {0x52, "Microport"},
    {0x63, "GNU Hurd"},
    {0x64, "Novell"},
    {0x75, "PC/IX"},
    {0x80, "Old Minix"},
    {0x81, "Linux/Minix"},
    {0x82, "Linux Swap"},
    {0x83, "Linux Native"},
    {0x86, "FAT16 part of Volume set"},
    {0x87, "NTFS part of Volume set"},
    {0x93, "Amoeba"},
    {0x94, "Amoeba BBT"},
    {0xB7, "BSDI FS"},
    {0xB8, "BSDI Swap"},
    {0xC6, "FAT16 disabled"},
    {0xC7, "NTFS disabled"},
    {0xDB, "CP/M"},
    {0xE1, "DOS Access"},
    {0xE3, "DOS Access R/O"},
    {0xEE, "GPT protective"},
    {0xEF, "EFI System"},
    {0xF2, "DOS Secondary"},
    {0xFF, "BBT"},
};

// Widens to unsigned long so every value matches the %lu conversions it is printed with.
unsigned long wide(std::uint32_t value) { return value; }

// Between two pages on the screen: the prompt, a key, a clean screen.
// Returns true when the break happened.
bool pageBreak(const char* prompt) {
    // Returns false without pausing when output also goes elsewhere, so callers add their own
    // separator.
    if (outputMode != ScreenOnly) return false;
    standardOutput(prompt);
    waitForKey();
    clearScreen();
    return true;
}

// Any nonzero flag counts as sound.
const char* soundness(std::uint8_t sound) { return sound != 0 ? "sound" : "damaged, rewritten by a change"; }

void showGptEntryPage(const Partition& p) {
    const Disk& disk = *p.table->disk;
    const GptTable& gpt = *disk.gpt;
    char typeName[kTypeNameSize];
    const std::string note = listNote(p);
    if (note.empty()) logPrintf("Partition Info (partition #%u):\n\n", p.number);
    else logPrintf("Partition Info (partition #%u, %s):\n\n", p.number, note.c_str());
    // The stored index is 0-based, so gptIndex 0 prints as entry 1 of the primary header's entry
    // count.
    logPrintf("   GUID partition table entry: %lu of %lu\n", wide(static_cast<std::uint32_t>(p.gptIndex) + 1),
              wide(gpt.primary.entryCount));
    logPrintf("   Physical drive number: 0x%X\n", disk.driveNumber);
    logPrintf("   Type: %s (%s)\n", guidText(p.gptType).c_str(), partitionKindName(p, typeName));
    logPrintf("   Name: %s\n", p.gptName.c_str());
    logPrintf("   Partition GUID: %s\n", guidText(p.gptUnique).c_str());
    logPrintf("   Attributes: %016llX\n", static_cast<unsigned long long>(p.gptAttributes));
    logPrintf("   Starting sector: %lu\n", wide(p.start.lba));
    logPrintf("   Ending sector: %lu\n", wide(p.end.lba));
    logPrintf("   Number of sectors: %lu\n", wide(p.sectorCount));
    logPrintf("   Table header: sector %llu, %s\n", static_cast<unsigned long long>(gpt.primary.myLba),
              soundness(gpt.primarySound));
    logPrintf("   Backup header: sector %llu, %s\n", static_cast<unsigned long long>(gpt.backup.myLba),
              soundness(gpt.backupSound));
}

void showEntryPage(const Partition& p) {
    if (inGpt(p)) return showGptEntryPage(p);
    const Disk& disk = *p.table->disk;
    char typeName[kTypeNameSize];
    // The list may show the partition under another number.
    const std::string note = p.isExtended != 0 && p.table->sectorLba != 0 ? "" : listNote(p);
    if (note.empty()) logPrintf("Partition Info (partition #%u):\n\n", p.number);
    else logPrintf("Partition Info (partition #%u, %s):\n\n", p.number, note.c_str());
    logPrintf("   Bootable: %s\n", p.bootIndicator != 0 ? "yes" : "no");
    logPrintf("   Physical drive number: 0x%X\n", disk.driveNumber);
    logPrintf("   System ID byte: 0x%02X (%s)\n", p.type, partitionTypeName(p.type, typeName));
    logPrintf("   Starting at Cylinder: %u   Head: %u   Sector: %u\n", p.start.cylinder, p.start.head,
              p.start.sector);
    logPrintf("   Ending at Cylinder: %u   Head: %u   Sector: %u\n", p.end.cylinder, p.end.head, p.end.sector);
    // The CHS lines above are still printed; this line flags them when the disk's CHS values do
    // not apply.
    if (!disk.chsValid) logPrintf("   CHS Values are NOT EFFECTIVE\n");
    logPrintf("   Relative starting sector: %lu\n", wide(p.relativeStart));
    logPrintf("   Number of sectors: %lu\n", wide(p.sectorCount));
    // Prints 0 for entries in the master boot record.
    logPrintf("   Sector containing partition information: %lu\n", wide(p.table->sectorLba));
    logPrintf("   Offset of information block in sector: 0x%X\n", p.entryOffset);
    if (disk.useExtensions) logPrintf("   LBA Translation effective\n");
}

// The extended entry through which the table holding p was reached.
const Partition* containerOf(const Partition& p) {
    const PartitionTable* parent = p.table->parent;
    // Only table slots 0 to 3 are accepted. Outside them, or with no parent table, there is no
    // container and no container page is printed.
    if (parent == nullptr || parent->extendedIndex < 0 || parent->extendedIndex > 3) return nullptr;
    return parent->entries[static_cast<std::size_t>(parent->extendedIndex)].get();
}

void showFatPageOne(const FatInfo& f, bool fat32) {
    // When pages run on without a break, a leading newline separates this page from the one
    // before.
    logPrintf("%sFAT%u Partition Boot Sector Info:\n\n", outputMode == ScreenOnly ? "" : "\n", f.fatBits);
    // A letter is predicted only when the whole analysis pass ran.
    logPrintf("   DOS Assigned drive letter: %c\n", f.driveLetter != 0 ? f.driveLetter : '-');
    logPrintf("   OEM ID string: %s\n", f.oemName);
    logPrintf("   Extended boot record signature: %X\n", f.extBootSignature);
    logPrintf("   File System ID: %s (%u bit FAT)\n", f.fileSystemId, f.fatBits);
    logPrintf("   Media descriptor byte: %X\n", f.mediaDescriptor);
    logPrintf("   Serial number: %08lX\n", wide(f.serialNumber));
    logPrintf("   Label: %s\n", f.volumeLabel);
    logPrintf("   Physical drive number: %X\n", f.driveNumber);
    logPrintf("   Bytes per sector: %u\n", f.bytesPerSector);
    logPrintf("   Sectors per cluster: %u\n", f.sectorsPerCluster);
    logPrintf("   Sectors per track: %u\n", f.sectorsPerTrack);
    logPrintf("   Sides: %u\n", f.heads);
    // FAT32 keeps its FAT size in a separate field from FAT12/16.
    logPrintf("   Sectors per FAT: %lu\n", wide(fat32 ? f.sectorsPerFat32 : f.sectorsPerFat16));
    logPrintf("   Number of FAT copies: %u\n", f.fatCount);
    if (fat32) logPrintf("   Root directory starting cluster: %lu\n", wide(f.rootCluster));
    else logPrintf("   Maximum root directory entries: %u\n", f.rootEntries);
    logPrintf("   Reserved sectors: %u\n", f.reservedSectors);
    logPrintf("   Hidden sectors: %lu\n", wide(f.hiddenSectors));
    logPrintf("   Total sectors in partition: %lu\n", wide(f.totalSectors));
    logPrintf("   Total clusters in partition: %lu\n", wide(f.clusterCount));
    logPrintf("   Partition starting sector: %lu\n", wide(f.partitionStart));
}

void showFatPageTwo(const FatInfo& f, bool fat32) {
    logPrintf("   Occupied sectors: %lu\n", wide(f.occupiedSectors));
    // A maxSizeKb of 0 is printed as Unlimited.
    if (f.maxSizeKb != 0) logPrintf("   Maximum size allowed for this partition: %luK\n", wide(f.maxSizeKb));
    else logPrintf("   Maximum size allowed for this partition: %s\n", "Unlimited");
    // FAT12 and FAT16 pages end here; the remaining lines exist only for FAT32.
    if (!fat32) return;
    logPrintf("   Filesystem version number: %u.%u\n", f.fsVersionMajor, f.fsVersionMinor);
    if (f.backupBootSector != kNoFatSector) {
        logPrintf("   Backup boot record sector (relative): %u\n", f.backupBootSector);
    } else {
        logPrintf("   Backup boot record sector (relative): %s\n", "No backup boot record exists");
    }
    // When activeFat holds kMirroringOn, mirroring is reported; any other value is printed as the
    // active FAT's 0-based number.
    logPrintf("   FAT Mirroring: %s\n", f.activeFat == kMirroringOn ? "Enabled" : "Disabled");
    if (f.activeFat != kMirroringOn) logPrintf("   Active FAT number (0-based): %u\n", f.activeFat);
}

}  // namespace

// The scan runs through the whole table, so a later entry with the same ID would win. strcpy needs
// a buffer of at least kTypeNameSize bytes.
char* partitionTypeName(std::uint8_t type, char* buffer) {
    const char* name = "Unknown Partition Type";
    for (const TypeName& entry : kTypeNames) {
        if (entry.type == type) name = entry.name;
    }
    std::strcpy(buffer, name);
    return buffer;
}

char* partitionKindName(const Partition& p, char* buffer) {
    if (!inGpt(p)) return partitionTypeName(p.type, buffer);
    const char* name = gptTypeName(p.gptType);
    // snprintf is bounded by kTypeNameSize, so a longer GPT type name is cut to fit.
    std::snprintf(buffer, kTypeNameSize, "%s", name != nullptr ? name : "Unknown GPT type");
    return buffer;
}

// Recursion goes at most one level: the container is an extended entry, so its call skips the
// logical branch.
void showPartitionInfo(const Partition& p) {
    showEntryPage(p);
    const bool logical = p.table->sectorLba != 0;
    if (logical && !p.isExtended) {
        // Without a page break a blank line separates the pages instead.
        if (!pageBreak("\nPress any key for extended partition info\n")) logPrintf("\n");
        // Prefixes the container page's heading so it reads "Extended Partition Info".
        logPrintf("Extended ");
        if (const Partition* container = containerOf(p)) showPartitionInfo(*container);
    }
    // Partitions with no FAT info, or marked incompatible, get no FAT pages.
    if (p.fatInfo == nullptr || p.incompatible) return;
    const FatInfo& f = *p.fatInfo;
    const bool fat32 = f.fatBits == 32;
    pageBreak("\nPress any key for FAT info\n");
    showFatPageOne(f, fat32);
    // A break clears the screen, so the heading is repeated. In continuous output it is not
    // repeated.
    if (pageBreak("\nPress any key for next page\n")) logPrintf("FAT%u Partition Boot Sector Info:\n\n", f.fatBits);
    showFatPageTwo(f, fat32);
}

// Clears the screen first and waits for a key at the end, so the last page stays visible.
int partitionInformation(Partition& partition) {
    clearScreen();
    showPartitionInfo(partition);
    standardOutput("\n\nReady. Press any key to continue...");
    waitForKey();
    return 0;
}
