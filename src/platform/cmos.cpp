/*
 * Emulates the real-time clock's battery-backed memory behind its index and data ports, on a
 * 128-byte file, a dead clock or a substitute set by useCmos. All port calls share one
 * process-wide CmosState: cmosOutIndex selects the register that cmosInData and cmosOutData then
 * use. Between cmosBeforeMarkerWrite and cmosAfterMarkerWrite, data writes are held in that state
 * and read back from it, and then go to the memory as one block.
 */
#include "platform/cmos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/faults.h"
#include "platform/host_power_loss.h"
#include "platform/program_files.h"

namespace {

// substitute is not owned and wins over machineClock, which is owned and opened lazily;
// selectedRegister is kept masked to 0..127, the index into held and isHeld.
struct CmosState {
    std::unique_ptr<CmosMemory> machineClock;
    CmosMemory* substitute = nullptr;
    std::uint8_t selectedRegister = 0;
    Durability durability = Durability::Ordered;
    bool (*flushDisks)() = nullptr;
    // The marker's register writes, held back until they go in one piece.
    bool holding = false;
    std::array<std::uint8_t, kCmosSize> held{};
    std::array<bool, kCmosSize> isHeld{};
};

CmosState& state() {
    static CmosState instance;
    return instance;
}

// Chosen in order: a requested fault or a file that will not open gives a DeadCmos, and when the
// fault plan counts host power-loss writes the file is wrapped in a RecordedCmos.
std::unique_ptr<CmosMemory> openMachineClock() {
    if (cmosFaultRequested(std::getenv("TOLVANE_FAULTS"))) return std::make_unique<DeadCmos>();
    std::unique_ptr<CmosMemory> file = NvramFileCmos::open(kCmosFileName);
    if (!file) return std::make_unique<DeadCmos>();
    if (runFaultPlan().hostPowerLossAfterWrites != 0) return std::make_unique<RecordedCmos>(std::move(file));
    return file;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

}  // namespace

std::unique_ptr<NvramFileCmos> NvramFileCmos::open(const char* name) {
    int fd = openProgramFileDescriptor(name, FileAccess::Update);
    // A new memory appears whole and durable, or a power loss could take
    // it with its name.
    if (fd < 0 && errno == ENOENT) {
        const std::string zeros(kCmosSize, '\0');
        // EEXIST means the file appeared between the failed open and the create, so it is opened
        // again rather than given up on.
        if (writeProgramFile(name, zeros, FileReaders::Owner, true) || errno == EEXIST) {
            fd = openProgramFileDescriptor(name, FileAccess::Update);
        }
    }
    if (fd < 0) return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return nullptr;
    }
    // A short file is grown with zeros to 128 bytes, and the new length is made durable before any
    // register is used.
    if (info.st_size < static_cast<off_t>(kCmosSize)) {
        if (::ftruncate(fd, static_cast<off_t>(kCmosSize)) != 0) {
            ::close(fd);
            return nullptr;
        }
        ::fdatasync(fd);
    }
    return std::unique_ptr<NvramFileCmos>(new NvramFileCmos(fd));
}

NvramFileCmos::~NvramFileCmos() { ::close(fd_); }

std::uint8_t NvramFileCmos::read(std::uint8_t index) {
    std::uint8_t value = 0;
    ssize_t count;
    // The index is masked, so 80h-FFh reach the same bytes as 00h-7Fh; an interrupted read is
    // retried.
    do count = ::pread(fd_, &value, 1, index & kCmosRegisterMask);
    while (count < 0 && errno == EINTR);
    // A register that cannot be read floats, as on a bus nothing answers.
    return count == 1 ? value : 0xFF;
}

void NvramFileCmos::write(std::uint8_t index, std::uint8_t value) {
    ssize_t count;
    do count = ::pwrite(fd_, &value, 1, index & kCmosRegisterMask);
    while (count < 0 && errno == EINTR);
}

bool CmosMemory::keeps(const std::uint8_t* registers, const std::uint8_t* testBytes, std::size_t count) {
    std::array<std::uint8_t, kCmosSize> held{};
    bool kept = true;
    // All old bytes are read before any test byte goes in, and they are written back even when the
    // check fails; count must not exceed 128, the size of held.
    for (std::size_t i = 0; i < count; ++i) held[i] = read(registers[i]);
    for (std::size_t i = 0; i < count; ++i) write(registers[i], testBytes[i]);
    for (std::size_t i = 0; i < count; ++i) kept = kept && read(registers[i]) == testBytes[i];
    for (std::size_t i = 0; i < count; ++i) write(registers[i], held[i]);
    return kept;
}

bool NvramFileCmos::keeps(const std::uint8_t* registers, const std::uint8_t*, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // Each register's byte is read and written back unchanged, so the check proves the offset
        // can be read and written without changing the file; testBytes are not used.
        const std::uint8_t index = registers[i] & kCmosRegisterMask;
        std::uint8_t value = 0;
        if (::pread(fd_, &value, 1, index) != 1 || ::pwrite(fd_, &value, 1, index) != 1) return false;
    }
    return true;
}

void NvramFileCmos::writeBlock(std::uint8_t first, const std::uint8_t* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count && first + done < kCmosSize) {
        const ssize_t written = ::pwrite(fd_, bytes + done, count - done, static_cast<off_t>(first + done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        done += static_cast<std::size_t>(written);
    }
}

void NvramFileCmos::sync() { ::fdatasync(fd_); }

bool cmosFaultRequested(const char* faultList) {
    if (faultList == nullptr) return false;
    std::string_view rest(faultList);
    while (!rest.empty()) {
        const auto separator = rest.find(';');
        // Entries are split on ';' and trimmed of spaces, so "disk; cmos " matches while "cmosx"
        // does not; a null or empty list asks for nothing.
        if (trimmed(rest.substr(0, separator)) == "cmos") return true;
        if (separator == std::string_view::npos) break;
        rest.remove_prefix(separator + 1);
    }
    return false;
}

CmosMemory& cmosMemory() {
    CmosState& cmos = state();
    if (cmos.substitute != nullptr) return *cmos.substitute;
    if (!cmos.machineClock) cmos.machineClock = openMachineClock();
    return *cmos.machineClock;
}

void useCmos(CmosMemory* memory) {
    CmosState& cmos = state();
    cmos.substitute = memory;
    // Dropping the owned clock makes a later useCmos(nullptr) reopen the file, and clearing the
    // selection and holding carries no state over from the previous memory.
    cmos.machineClock.reset();
    cmos.selectedRegister = 0;
    cmos.holding = false;
}

bool cmosRegistersKeep(const std::uint8_t* registers, const std::uint8_t* testBytes, std::size_t count) {
    return cmosMemory().keeps(registers, testBytes, count);
}

// Bit 7, the NMI mask, is dropped: writing 8Eh selects register 0Eh.
void cmosOutIndex(std::uint8_t index) { state().selectedRegister = index & kCmosRegisterMask; }

std::uint8_t cmosInData() {
    const CmosState& cmos = state();
    // While a marker write is held, a register written in it reads back its new value before that
    // value reaches the memory.
    if (cmos.holding && cmos.isHeld[cmos.selectedRegister]) return cmos.held[cmos.selectedRegister];
    return cmosMemory().read(cmos.selectedRegister);
}

void cmosOutData(std::uint8_t value) {
    CmosState& cmos = state();
    if (!cmos.holding) {
        cmosMemory().write(cmos.selectedRegister, value);
        return;
    }
    cmos.held[cmos.selectedRegister] = value;
    cmos.isHeld[cmos.selectedRegister] = true;
}

// The file answers at once; nothing to wait for.
void cmosIoDelay() {}

void setCmosDurability(Durability mode) { state().durability = mode; }

Durability cmosDurability() { return state().durability; }

void setMarkerDataBarrier(bool (*flushDisks)()) { state().flushDisks = flushDisks; }

namespace {

// The held registers and those between them, as one block.
void writeHeldRegisters(CmosState& cmos) {
    const auto first = std::find(cmos.isHeld.begin(), cmos.isHeld.end(), true);
    if (first == cmos.isHeld.end()) return;
    const auto last = std::find(cmos.isHeld.rbegin(), cmos.isHeld.rend(), true);
    const auto begin = static_cast<std::size_t>(first - cmos.isHeld.begin());
    // last counts from the end, so end is one past the highest held register: with 10h and 13h
    // held, begin is 16 and end 20, and registers 11h and 12h are read from the memory to fill the
    // gap.
    const auto end = kCmosSize - static_cast<std::size_t>(last - cmos.isHeld.rbegin());
    std::array<std::uint8_t, kCmosSize> block{};
    for (std::size_t i = begin; i < end; ++i) {
        block[i] = cmos.isHeld[i] ? cmos.held[i] : cmosMemory().read(static_cast<std::uint8_t>(i));
    }
    cmosMemory().writeBlock(static_cast<std::uint8_t>(begin), block.data() + begin, end - begin);
}

}  // namespace

bool cmosBeforeMarkerWrite() {
    CmosState& cmos = state();
    // In durable mode the disks are flushed first; if that fails nothing is held and the caller
    // must not write the marker. With no barrier installed, or in ordered mode, holding starts at
    // once.
    if (cmos.durability == Durability::Durable && cmos.flushDisks != nullptr && !cmos.flushDisks()) return false;
    cmos.holding = true;
    cmos.isHeld.fill(false);
    return true;
}

void cmosAfterMarkerWrite() {
    CmosState& cmos = state();
    if (cmos.holding) writeHeldRegisters(cmos);
    cmos.holding = false;
    if (cmos.durability == Durability::Durable) cmosMemory().sync();
}
