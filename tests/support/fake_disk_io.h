// Test-only stand-ins for the sector routines and the CMOS marker: disks
// held in memory, a marker in a variable, and a record of every transfer
// and marker write in the order they happened.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct FakeMachine {
    std::map<std::uint16_t, std::vector<std::uint8_t>> disks;  // drive -> bytes
    std::set<std::pair<std::uint16_t, std::uint32_t>> unreadable;
    std::uint32_t marker = 0;
    // "R<sector>+<count>", "W<sector>+<count>", "M<marker in hex>", in order;
    // a write over the counter's sector adds " C<hex counter>".
    std::vector<std::string> events;
    bool recordReads = true;
};

FakeMachine& fakeMachine();
// Empty machine, and the journal and step state back to their start.
void resetFakeMachine();

// A disk of the given size, each sector filled with a pattern naming it.
void addPatternDisk(std::uint16_t drive, std::uint32_t sectors);
void addZeroDisk(std::uint16_t drive, std::uint32_t sectors);
// The 512 bytes of a pattern sector as addPatternDisk writes them.
std::vector<std::uint8_t> patternSector(std::uint32_t sector);
std::uint8_t* sectorBytes(std::uint16_t drive, std::uint32_t sector);

// The events joined by single spaces, and cleared.
std::string takeEvents();

// An image file as the whole disk, and the disk back into the file.
bool loadDiskImage(std::uint16_t drive, const std::string& path);
bool saveDiskImage(std::uint16_t drive, const std::string& path);
