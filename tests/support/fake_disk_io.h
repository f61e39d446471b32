// Test-only stand-ins for the sector routines: disks held in memory, and a
// record of every transfer and every marker write in the order they
// happened. The marker itself is the real one, over a clock kept in memory.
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
    // "R<sector>+<count>", "W<sector>+<count>", "M<marker in hex>", in order;
    // a write over the counter's sector adds " C<counter in hex>".
    std::vector<std::string> events;
};

FakeMachine& fakeMachine();
// Empty disks, a working clock whose marker is 0, and the journal and step
// state back to their start. The clock stays behind the ports until
// releaseFakeMachine.
void resetFakeMachine();
void releaseFakeMachine();

// The marker as the clock holds it, and set without being recorded.
std::uint32_t fakeMarker();
void setFakeMarker(std::uint32_t value);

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
