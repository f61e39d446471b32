/*
 * Models what a host power loss can leave behind for unsynced writes. For each disk sector, and
 * for the clock memory as a whole, it keeps a list of versions: the content at the last barrier
 * comes first and the newest write comes last. Disk writes are noted through noteDiskWrite, which
 * must run before the write lands because it reads the old content. RecordedCmos reports every
 * write and sync of the memory it wraps. loseSome then rolls each unit back to one randomly chosen
 * version and empties the record.
 */
#include "platform/host_power_loss.h"

#include <algorithm>
#include <random>

void UnsyncedWrites::noteDiskWrite(BiosDisk& disk, std::uint64_t first, std::uint32_t count,
                                   const std::uint8_t* buffer) {
    for (std::uint32_t i = 0; i < count; ++i) {
        std::vector<Sector>& versions = sectors_[{&disk, first + i}];
        // Only the first write after a barrier reads the old content; a failed read records zeros
        // as the old content instead.
        if (versions.empty()) {
            Sector held{};
            if (disk.read(first + i, 1, held.data()) != BiosOk) held.fill(0);
            versions.push_back(held);
        }
        Sector written{};
        std::copy_n(buffer + std::size_t{i} * kBiosSectorSize, kBiosSectorSize, written.begin());
        versions.push_back(written);
    }
}

void UnsyncedWrites::diskSynced(const BiosDisk& disk) {
    // The synced disk's sectors can no longer be lost, so only its own entries are dropped.
    std::erase_if(sectors_, [&](const auto& entry) { return entry.first.first == &disk; });
}

void UnsyncedWrites::noteCmos(CmosMemory& memory, const std::array<std::uint8_t, kCmosSize>& before,
                              const std::array<std::uint8_t, kCmosSize>& after) {
    cmos_ = &memory;
    if (cmosVersions_.empty()) cmosVersions_.push_back(before);
    cmosVersions_.push_back(after);
}

void UnsyncedWrites::cmosSynced() { cmosVersions_.clear(); }

std::size_t UnsyncedWrites::loseSome(std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::size_t rolledBack = 0;
    for (auto& [place, versions] : sectors_) {
        // Every version is equally likely. With {held, w1, w2}, drawing 2 keeps the current
        // content and writes nothing.
        const std::size_t kept = std::uniform_int_distribution<std::size_t>(0, versions.size() - 1)(random);
        if (kept + 1 == versions.size()) continue;
        place.first->write(place.second, 1, versions[kept].data());
        ++rolledBack;
    }
    if (cmos_ != nullptr && !cmosVersions_.empty()) {
        const std::size_t kept = std::uniform_int_distribution<std::size_t>(0, cmosVersions_.size() - 1)(random);
        if (kept + 1 != cmosVersions_.size()) {
            cmos_->writeBlock(0, cmosVersions_[kept].data(), kCmosSize);
            ++rolledBack;
        }
    }
    // Once the loss has been applied, nothing earlier can be lost again.
    sectors_.clear();
    cmosVersions_.clear();
    return rolledBack;
}

UnsyncedWrites& unsyncedWrites() {
    static UnsyncedWrites instance;
    return instance;
}

RecordedCmos::RecordedCmos(std::unique_ptr<CmosMemory> inner) : inner_(std::move(inner)) {}

std::array<std::uint8_t, kCmosSize> RecordedCmos::contents() const {
    std::array<std::uint8_t, kCmosSize> bytes{};
    for (std::size_t i = 0; i < kCmosSize; ++i) bytes[i] = inner_->read(static_cast<std::uint8_t>(i));
    return bytes;
}

void RecordedCmos::write(std::uint8_t index, std::uint8_t value) {
    // The whole memory is snapshotted before and after each write, because the model treats the
    // clock memory as one unit.
    const auto before = contents();
    inner_->write(index, value);
    unsyncedWrites().noteCmos(*inner_, before, contents());
}

void RecordedCmos::writeBlock(std::uint8_t first, const std::uint8_t* bytes, std::size_t count) {
    const auto before = contents();
    inner_->writeBlock(first, bytes, count);
    unsyncedWrites().noteCmos(*inner_, before, contents());
}

void RecordedCmos::sync() {
    inner_->sync();
    unsyncedWrites().cmosSynced();
}
