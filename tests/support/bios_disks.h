// Disks for tests of the disk layer: the emulated BIOS disks attached from
// memory or from image files, and Disk records made the way detection
// would make them, without running it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disk/model.h"
#include "platform/bios_disk.h"

// Clears every global the disk layer keeps: attached BIOS disks, the disk
// model, the switches, the run's faults, the log output.
void resetDiskLayer();

// A Disk record for an attached drive, as detection would fill it from
// function 08h (CHS disk) or from 08h and 48h (extended disk), added to
// diskTable and diskIndexByDrive.
enum class Addressing { Chs, Extended };
Disk* addDetectedDisk(std::uint8_t driveNumber, Addressing addressing);

// An image file of that many bytes, filled with a pattern that differs
// from sector to sector (byte i holds (i / 512 + i % 7) & FF).
void writePatternImage(const std::string& path, std::uint64_t bytes);

// Runs a shell command; its exit status.
int runCommand(const std::string& command);
// Runs a shell command; its standard output, trailing blanks and line ends cut.
std::string commandOutput(const std::string& command);
bool commandExists(const std::string& name);

// The log text written while the object lives (logPrintf in LogOnly mode).
class CapturedLog {
public:
    CapturedLog();
    ~CapturedLog();
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;
    std::string text();

private:
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
};
