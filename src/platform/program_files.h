// The program's directory and the files in it. Tolvane runs as root and
// rewrites disks on the word of these files, so none of them is taken on
// trust: the directory must belong to the running user (or root) and be
// writable by nobody else; every file is opened relative to the directory
// opened at start-up, never through a symbolic link, and only when it is a
// regular file of the running user (or root) that nobody else may write.
// A file replaced is never written through: a new one is made under a
// temporary name and renamed into place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

// Who may read a file the program makes: the journal, its record of disks,
// the FAT copy, the clock's memory and the lock are the running user's
// alone; the log, the documents and the pictures may be read by all.
enum class FileReaders { Owner, Everyone };

enum class FileAccess { Read, Update, Append };

// Makes the directory and the folders above it that are missing, with that
// mode. False with errno when one cannot be made.
bool makeDirectories(const std::string& path, unsigned mode);

// Start-up: opens `path` as the program's directory, creating it (and the
// folders above it, mode 0700) when missing. Refused, with the reason and
// what to do in `error`, when someone other than the running user or root
// owns the directory or may write it, or when one of the program's files in
// it is not a regular file of the running user (or root) that only its
// owner may write. `absolute` receives the directory's full path.
bool openProgramDirectory(const std::string& path, std::string& absolute, std::string& error);

// The descriptor names are taken against; the current directory until a
// program directory is opened (tests that work in a directory of their own).
int programDirectoryDescriptor();
// Forgets the opened directory (tests).
void closeProgramDirectory();

// The names of every file the program keeps in its directory; the ones the
// start-up check examines.
std::span<const char* const> programFileNames();

// An existing file, or nullptr with errno: ENOENT when there is none,
// ELOOP for a symbolic link, EPERM for a file that is not a regular file of
// the running user (or root) or that others may write.
std::FILE* openProgramFile(const char* name, FileAccess access);
int openProgramFileDescriptor(const char* name, FileAccess access);

// A new empty file put in place of `name` at once, open for reading and
// writing; what was there before (even a link) is replaced, never written.
std::FILE* createProgramFile(const char* name, FileReaders readers);
int createProgramFileDescriptor(const char* name, FileReaders readers);

// `bytes` written under a temporary name, made durable, and renamed over
// `name` (a power loss leaves the old file or the new one, whole). With
// keepExisting a file already there is left alone (false, errno EEXIST).
bool writeProgramFile(const char* name, std::string_view bytes, FileReaders readers, bool keepExisting = false);

// True when the name is gone (or was never there).
bool removeProgramFile(const char* name);
// True when something, of any kind, is there under the name.
bool programFileExists(const char* name);
// The directory's entries reach the device: names created or removed
// survive a power loss.
bool commitProgramDirectory();

// A file of `directory` (not the program's) written as writeProgramFile
// writes: through a temporary file made exclusively, renamed into place.
bool writeFileReplacing(const std::string& directory, const std::string& name, std::string_view bytes,
                        FileReaders readers);

// --- a file the user names: the undo file ---------------------------------------

// Beside the journal while an undo file belongs to it: which one.
inline constexpr const char* kUndoRecordFileName = "rescue.und";

// A file's path made absolute against the directory it lies in (the run
// changes its working directory). False with the reason when that
// directory cannot be used.
bool absoluteFilePath(const std::string& path, std::string& absolute, std::string& error);

// The undo file the changes of this run save their old sectors into
// (--undo), made absolute against the directory it lies in. False with the
// reason when that directory cannot be used.
bool requestUndoFile(const std::string& path, std::string& error);
// Empty when none was asked for.
const std::string& requestedUndoFile();
void forgetRequestedUndoFile();

// The user's file is never written through a symbolic link or into another
// user's file: opened without following a link, and used only when it is a
// regular file of the running user (or root) that nobody else may write
// (-1 with errno, EPERM for such a file).
int openUserFile(const std::string& path, bool forWriting);
// True when something, of any kind, is there under the name.
bool userFileExists(const std::string& path);
// A new file for `path`, made exclusively beside it under a temporary name
// (mode 0600), which `temporary` receives; -1 with errno.
int createUserFileBeside(const std::string& path, std::string& temporary);
// The temporary put in place, never over anything there (EEXIST), the
// directory synced.
bool placeUserFile(const std::string& temporary, const std::string& path);
void removeUserFile(const std::string& path);
// Bytes the running user may still write on the file system that holds
// the file's directory.
bool freeBytesBeside(const std::string& path, std::uint64_t& bytes);

// Whole transfers at an offset of an open file; false when any part fails.
bool readFileAt(int descriptor, std::uint64_t offset, void* buffer, std::size_t size);
bool writeFileAt(int descriptor, std::uint64_t offset, const void* buffer, std::size_t size);
bool syncFile(int descriptor);
// False when the close reports a write that failed.
bool closeFile(int descriptor);
