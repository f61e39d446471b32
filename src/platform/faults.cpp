/*
 * Reads TOLVANE_FAULTS into a FaultPlan held in a function-local static and applies a plan to disk
 * transfers through FaultyDisk, which wraps a BiosDisk and asks a FaultInjector shared by the
 * wrapped disks. The injector counts every in-range write across those disks and decides for each
 * whether it proceeds, tears, or is followed by a loss of power. Faulty sector ranges cut a
 * transfer short before its first bad sector. When host power loss is modelled, writes and flushes
 * are reported to unsyncedWrites so it can drop part of the unsynced data before power goes.
 */
#include "platform/faults.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "platform/host_power_loss.h"
#include "platform/keyboard.h"

namespace {

FaultPlan& plan() {
    static FaultPlan instance;
    return instance;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Digits only, no sign; more than 20 digits is refused early and overflow is checked per digit, so
// 18446744073709551615 passes and 18446744073709551616 fails.
bool parseDecimal(std::string_view text, std::uint64_t& value) {
    if (text.empty() || text.size() > 20) return false;
    std::uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (result > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

// 80, 0x80, 80h, in any case; 80h to FFh.
bool parseDrive(std::string_view text, std::uint8_t& drive) {
    // Strips either "0x" or a trailing "h", not both: "0x80h" keeps "80h" and fails on length.
    // "80h" gives 128 and is accepted; "7F" gives 127 and is refused below 80h. Two hex digits cap
    // at FF, so the cast is exact.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    } else if (!text.empty() && (text.back() == 'h' || text.back() == 'H')) {
        text.remove_suffix(1);
    }
    if (text.empty() || text.size() > 2) return false;
    unsigned value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        value = value * 16 + digit;
    }
    if (value < 0x80) return false;
    drive = static_cast<std::uint8_t>(value);
    return true;
}

// DRIVE:FIRST-LAST or DRIVE:N.
bool parseSectorFault(std::string_view text, SectorFault& fault) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || !parseDrive(text.substr(0, colon), fault.driveNumber)) return false;
    const std::string_view range = text.substr(colon + 1);
    const auto dash = range.find('-');
    // No dash: a single sector N stands for N-N.
    if (dash == std::string_view::npos) {
        if (!parseDecimal(range, fault.first)) return false;
        fault.last = fault.first;
        return true;
    }
    // A reversed range such as "80:10-5" is refused.
    return parseDecimal(range.substr(0, dash), fault.first) && parseDecimal(range.substr(dash + 1), fault.last) &&
           fault.first <= fault.last;
}

// Zero is refused because 0 in the plan means never.
bool parseCount(std::string_view text, std::uint64_t& count) { return parseDecimal(text, count) && count >= 1; }

bool parseItem(std::string_view item, FaultPlan& result, std::string& error) {
    const auto equals = item.find('=');
    const std::string_view kind = item.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
    // Tells "cmos=" (empty value) apart from a bare "cmos"; without '=' the whole item is the
    // kind.
    const bool hasValue = equals != std::string_view::npos;
    const std::string quoted = "'" + std::string(item) + "'";
    if (kind == "cmos") {
        if (hasValue) {
            error = "TOLVANE_FAULTS: " + quoted + ": cmos takes no value";
            return false;
        }
        result.cmos = true;
        return true;
    }
    if (kind == "read" || kind == "write") {
        SectorFault fault;
        if (!hasValue || !parseSectorFault(value, fault)) {
            error = "TOLVANE_FAULTS: " + quoted + ": want " + std::string(kind) +
                    "=DRIVE:FIRST-LAST (DRIVE in hex 80-FF, sectors in decimal, FIRST <= LAST)";
            return false;
        }
        (kind == "read" ? result.readFaults : result.writeFaults).push_back(fault);
        return true;
    }
    if (kind == "seed") {
        if (!hasValue || !parseDecimal(value, result.seed)) {
            error = "TOLVANE_FAULTS: " + quoted + ": want seed=S with S a decimal number";
            return false;
        }
        return true;
    }
    if (kind == "reset-after-writes" || kind == "reset-torn" || kind == "power-loss") {
        std::uint64_t& target = kind == "reset-torn"   ? result.resetTornWrite
                                : kind == "power-loss" ? result.hostPowerLossAfterWrites
                                                       : result.resetAfterWrites;
        // Since parseCount refuses 0, a non-zero field means this kind was already given in the
        // plan.
        if (target != 0) {
            error = "TOLVANE_FAULTS: " + std::string(kind) + " is given twice";
            return false;
        }
        if (!hasValue || !parseCount(value, target)) {
            // Keeps the field at 0 (never) whatever the failed parse left in it.
            target = 0;
            error = "TOLVANE_FAULTS: " + quoted + ": want " + std::string(kind) + "=N with N >= 1";
            return false;
        }
        return true;
    }
    error = "TOLVANE_FAULTS: unknown fault " + quoted +
            " (known: read=, write=, reset-after-writes=, reset-torn=, power-loss=, seed=, cmos)";
    return false;
}

// Minimum over all faults on the drive of where the first bad sector falls. With first=100,
// count=10, a fault 105-200 gives start 105, so 5 good sectors; a fault 90-95 gives start 100,
// above its last, and is ignored. No fault met leaves count.
std::uint32_t goodPrefix(const std::vector<SectorFault>& faults, std::uint8_t drive, std::uint64_t first,
                         std::uint32_t count) {
    std::uint32_t good = count;
    for (const SectorFault& fault : faults) {
        if (fault.driveNumber != drive) continue;
        // The first faulty sector of the transfer, if the range meets it.
        const std::uint64_t start = std::max(first, fault.first);
        if (start <= fault.last && start < first + count) {
            good = std::min(good, static_cast<std::uint32_t>(start - first));
        }
    }
    return good;
}

}  // namespace

// Only seed and cmos are left out, as neither needs a disk wrapper.
bool FaultPlan::touchesDisks() const {
    return !readFaults.empty() || !writeFaults.empty() || resetAfterWrites != 0 || resetTornWrite != 0 ||
           hostPowerLossAfterWrites != 0;
}

// Parses into a local and assigns only on full success, so a bad item leaves result untouched;
// empty items, including after a trailing ';', are skipped.
bool parseFaultPlan(std::string_view text, FaultPlan& result, std::string& error) {
    FaultPlan parsed;
    while (true) {
        const auto semicolon = text.find(';');
        const std::string_view item = trimmed(text.substr(0, semicolon));
        if (!item.empty() && !parseItem(item, parsed, error)) return false;
        if (semicolon == std::string_view::npos) break;
        text.remove_prefix(semicolon + 1);
    }
    result = parsed;
    return true;
}

// An unset variable installs a default plan with no faults; a malformed one leaves the run's plan
// as it was.
bool loadFaultPlan(std::string& error) {
    const char* text = std::getenv("TOLVANE_FAULTS");
    FaultPlan parsed;
    if (text != nullptr && !parseFaultPlan(text, parsed, error)) return false;
    plan() = parsed;
    return true;
}

const FaultPlan& runFaultPlan() { return plan(); }

void setRunFaultPlan(const FaultPlan& newPlan) { plan() = newPlan; }

bool faultCmos() { return plan().cmos; }

void powerLoss() {
    // A reset leaves the screen as it was; only a terminal gets its key mode,
    // attributes and cursor back, which touches no disk.
    if (::isatty(STDOUT_FILENO)) {
        static const char kReset[] = "\x1b[0m\x1b[?25h";
        // Raw write, not stdio, so buffered output stays unflushed; a failure here has no remedy
        // and is ignored.
        [[maybe_unused]] const ssize_t ignored = ::write(STDOUT_FILENO, kReset, sizeof kReset - 1);
    }
    // Key mode is given back before _exit, which runs no exit handlers.
    keyboardShutdown();
    ::_exit(kPowerLossExitStatus);
}

FaultInjector::FaultInjector(FaultPlan faultPlan, PowerLossAction action)
    : plan_(std::move(faultPlan)), action_(action) {}

std::uint32_t FaultInjector::readablePrefix(std::uint8_t driveNumber, std::uint64_t first,
                                            std::uint32_t count) const {
    return goodPrefix(plan_.readFaults, driveNumber, first, count);
}

std::uint32_t FaultInjector::writablePrefix(std::uint8_t driveNumber, std::uint64_t first,
                                            std::uint32_t count) const {
    return goodPrefix(plan_.writeFaults, driveNumber, first, count);
}

// Counting starts at 1, so a field left at 0 never matches. If two fields name the same write,
// torn wins over reset-after, which wins over host power loss.
FaultInjector::WriteFate FaultInjector::nextWrite() {
    ++writes_;
    if (writes_ == plan_.resetTornWrite) return WriteFate::Torn;
    if (writes_ == plan_.resetAfterWrites) return WriteFate::PowerLossAfter;
    if (writes_ == plan_.hostPowerLossAfterWrites) return WriteFate::HostPowerLossAfter;
    return WriteFate::Normal;
}

FaultyDisk::FaultyDisk(std::unique_ptr<BiosDisk> inner, std::uint8_t driveNumber,
                       std::shared_ptr<FaultInjector> injector)
    : inner_(std::move(inner)), driveNumber_(driveNumber), injector_(std::move(injector)) {}

namespace {

// Written as a subtraction so first + count cannot overflow: with 100 sectors, first 98 and count
// 3, 3 <= 2 fails.
bool inRange(std::uint64_t first, std::uint32_t count, std::uint64_t sectors) {
    return first <= sectors && count <= sectors - first;
}

}  // namespace

std::uint8_t FaultyDisk::read(std::uint64_t first, std::uint32_t count, std::uint8_t* buffer) {
    // Out-of-range transfers go to the inner disk unfaulted, so it reports its own error; for
    // writes such calls are not counted either.
    if (!inRange(first, count, inner_->sectorCount())) return inner_->read(first, count, buffer);
    const std::uint32_t good = injector_->readablePrefix(driveNumber_, first, count);
    if (good == count) return inner_->read(first, count, buffer);
    // The good prefix is really read into the buffer; an error from the inner disk wins over the
    // injected 10h.
    if (good > 0) {
        const std::uint8_t status = inner_->read(first, good, buffer);
        if (status != BiosOk) return status;
    }
    return BiosReadError;
}

std::uint8_t FaultyDisk::write(std::uint64_t first, std::uint32_t count, const std::uint8_t* buffer) {
    if (!inRange(first, count, inner_->sectorCount())) return inner_->write(first, count, buffer);
    // Counted before the bad-sector check, so a write that fails on a faulty sector still counts.
    const FaultInjector::WriteFate fate = injector_->nextWrite();
    const std::uint32_t good = injector_->writablePrefix(driveNumber_, first, count);
    if (fate == FaultInjector::WriteFate::Torn) {
        // Half the sectors but never past a bad one: count 7 with 5 good writes 3, count 1 writes
        // nothing. The inner status is not looked at.
        const std::uint32_t written = std::min(count / 2, good);
        if (written > 0) inner_->write(first, written, buffer);
        injector_->losePower();
        return BiosGeneralFailure;
    }
    const bool modelHost = injector_->plan().hostPowerLossAfterWrites != 0;
    if (modelHost && good > 0) unsyncedWrites().noteDiskWrite(*inner_, first, good, buffer);
    std::uint8_t status = BiosOk;
    if (good > 0) status = inner_->write(first, good, buffer);
    // A write cut short by a faulty sector reports BiosReadError, the 10h of a read fault.
    if (status == BiosOk && good < count) status = BiosReadError;
    // The seed decides which unsynced writes are dropped, before the power goes.
    if (fate == FaultInjector::WriteFate::HostPowerLossAfter) unsyncedWrites().loseSome(injector_->plan().seed);
    // Both after-write fates end here; if a test's action returns, the write's own status goes
    // back.
    if (fate != FaultInjector::WriteFate::Normal) injector_->losePower();
    return status;
}

// A failed sync returns false without telling unsyncedWrites, so nothing counts as synced.
bool FaultyDisk::flush() {
    if (!inner_->flush()) return false;
    if (injector_->plan().hostPowerLossAfterWrites != 0) unsyncedWrites().diskSynced(*inner_);
    return true;
}
