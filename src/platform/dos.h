// The DOS services the program uses: drives, directories and text files.
// Drive A: is the program's directory on the host; the current drive is A:,
// as when the program is started from a boot floppy.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Makes hostDirectory the root of drive A: and A: the current drive.
void dosSetProgramDirectory(const std::string& hostDirectory);
// The host directory that is drive A:, as the user names it on the host.
const std::string& dosProgramHostDirectory();
// The full DOS path of the program's file, as DOS passes it in argument 0.
const char* dosProgramPath();

// INT 21h 19h: the current drive, 0 for A:.
int dosCurrentDrive();
// INT 21h 0Eh: selects a drive; a drive that does not exist leaves the
// current one. Returns the number of logical drives.
int dosSelectDrive(int drive);
// INT 21h 3Bh on the current drive. A path starting with "\" counts from
// the root. False when the directory does not exist.
bool dosChangeDirectory(const char* path);

enum class TextFileMode { Append, Create };
// A text stream whose every "\n" is stored as CR LF, as DOS text files are.
std::FILE* dosOpenTextFile(const char* name, TextFileMode mode);

// INT 23h: the Ctrl-Break handler. A terminal in key mode never raises
// Ctrl-Break (Ctrl-C arrives as the key 03h), so the handler is only kept.
void dosSetBreakHandler(int (*handler)());

// The three forms of absolute disk read of a DOS drive (INT 25h classic and
// large-volume, INT 21h 7305h). False when DOS reports failure. No DOS drive
// from C: on has a disk behind it here, so every read fails.
enum class AbsoluteReadForm { Classic, LargeVolume, Extended };
bool dosAbsoluteDiskRead(AbsoluteReadForm form, int driveIndex, std::uint32_t sector, std::uint16_t count,
                         void* buffer);
