#include "shell/command_line.h"

#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk/diagnostics.h"
#include "disk/drive_detection.h"
#include "disk/fat_analysis.h"
#include "disk/model.h"
#include "disk/partition_scan.h"
#include "platform/dos.h"
#include "platform/host_options.h"
#include "platform/machine.h"
#include "exec/executor.h"
#include "exec/interrupted_change.h"
#include "resize/cluster_size_change.h"
#include "resize/cluster_size_plan.h"
#include "resize/place_at.h"
#include "resize/resize_driver.h"
#include "run/json_writer.h"
#include "run/output.h"
#include "run/run_state.h"
#include "run/size_request.h"
#include "shell/command_reporter.h"
#include "shell/startup.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFound = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 3;

constexpr std::array<std::string_view, 6> kVerbs = {"info", "check", "resize", "move", "recover", "cluster-size"};

// The command line's own options; the machine's (--dir, --disk, --durable)
// are read by the machine.
struct CommandOptions {
    std::string verb;
    bool yes = false;
    bool dryRun = false;
    bool json = false;
    bool quiet = false;
    bool discard = false;
    std::optional<std::string> start;
};

int usage(const std::string& text) {
    std::fprintf(stderr, "tolvane: %s\n", text.c_str());
    return kExitUsage;
}

// Info and check take nothing but disks.
int notADisk(const std::string& argument) {
    return usage(argument + ": not an image file or a block device (tolvane --help lists the options)");
}

// Takes the command's options out of argv[2..]; what is left goes to the
// machine, the verb first.
bool takeCommandOptions(int argc, char** argv, CommandOptions& options, std::vector<char*>& rest,
                        std::string& error) {
    options.verb = argv[1];
    rest = {argv[0], argv[1]};
    for (int i = 2; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--yes") options.yes = true;
        else if (argument == "--dry-run") options.dryRun = true;
        else if (argument == "--json") options.json = true;
        else if (argument == "--quiet") options.quiet = true;
        else if (argument == "--discard") options.discard = true;
        else if (argument.starts_with("--start=")) options.start = std::string(argument.substr(8));
        else if (argument == "--start") {
            if (i + 1 >= argc) {
                error = "--start needs a position";
                return false;
            }
            options.start = argv[++i];
        } else {
            rest.push_back(argv[i]);
        }
    }
    return true;
}

// Detection, the tables and the FAT analysis as the start-up runs them,
// with nothing shown and nothing logged.
bool readLayout() {
    resetRunState();
    resetDiskModel();
    logFile = nullptr;
    outputMode = LogOnly;
    return detectDisks() && scanAllDisks() && analyzeAllFat();
}

struct NumberedPartition {
    Partition* partition = nullptr;
    unsigned number = 0;
    const char* kind = "";
};

// As the kernel numbers them: 1 to 4 the slots of the disk's own table,
// then the logical partitions from 5 in the order of the chain.
std::vector<NumberedPartition> kernelNumbering(const Disk& disk) {
    std::vector<NumberedPartition> numbered;
    if (!disk.mbrTable) return numbered;
    for (unsigned slot = 0; slot < 4; ++slot) {
        Partition* entry = disk.mbrTable->entries[slot].get();
        if (entry == nullptr || entry->type == 0) continue;
        numbered.push_back({entry, slot + 1, entry->isExtended ? "extended" : "primary"});
    }
    unsigned next = 5;
    for (const PartitionTable* table = disk.mbrTable->child.get(); table != nullptr; table = table->child.get()) {
        for (const auto& entry : table->entries) {
            if (entry == nullptr || entry->type == 0 || entry->isExtended) continue;
            numbered.push_back({entry.get(), next++, "logical"});
        }
    }
    return numbered;
}

std::uint32_t startOf(const Partition& p) { return p.baseLba + p.relativeStart; }

const char* unitName(const Disk& disk) { return inMibUnits(disk) ? "MiB" : "cylinder"; }

// The clusters from the first to the last one in use: the analysis finds
// where the data ends, not how much lies before it.
std::uint32_t clustersToLastInUse(const FatInfo& fat) {
    std::uint32_t sectors = fat.occupiedSectors;
    if (fat.fatBits != 32) {
        const std::uint32_t rootSectors = (std::uint32_t{fat.rootEntries} * 32 + kSectorSize - 1) / kSectorSize;
        sectors = sectors > rootSectors ? sectors - rootSectors : 0;
    }
    return fat.sectorsPerCluster != 0 ? sectors / fat.sectorsPerCluster : 0;
}

std::string diskPath(const CommandMachine& machine, const Disk& disk) {
    const std::size_t index = disk.driveNumber - kFirstHardDisk;
    return index < machine.disks.size() ? machine.disks[index].path : std::string();
}

// The boot sector pads a label with blanks.
std::string labelOf(const FatInfo& fat) {
    std::string label(fat.volumeLabel);
    while (!label.empty() && label.back() == ' ') label.pop_back();
    return label;
}

void writeFatJson(JsonWriter& json, const Partition& p, const FatInfo& fat) {
    const SizeLimits limits = sizeLimits(p);
    json.key("fat");
    json.beginObject();
    json.field("width", unsigned{fat.fatBits});
    json.field("sectorsPerCluster", unsigned{fat.sectorsPerCluster});
    json.field("clusters", fat.clusterCount);
    json.field("clustersToLastInUse", clustersToLastInUse(fat));
    json.field("minSectors", limits.minSize);
    json.field("maxSectors", limits.maxSize);
    json.field("label", labelOf(fat));
    json.field("serial", fat.serialNumber);
    json.endObject();
}

void writeInfoJson(const CommandMachine& machine) {
    JsonWriter json;
    json.beginObject();
    json.key("disks");
    json.beginArray();
    for (const auto& disk : diskTable) {
        json.beginObject();
        json.field("path", diskPath(machine, *disk));
        json.field("sectors", disk->totalSectors);
        json.key("unit");
        json.beginObject();
        json.field("name", unitName(*disk));
        json.field("sectors", disk->cylinderSectors);
        json.endObject();
        json.key("partitions");
        json.beginArray();
        for (const NumberedPartition& n : kernelNumbering(*disk)) {
            const Partition& p = *n.partition;
            json.beginObject();
            json.field("number", n.number);
            json.field("kind", n.kind);
            json.field("type", unsigned{p.type});
            json.field("start", startOf(p));
            json.field("sectors", p.sectorCount);
            if (const FatInfo* fat = completeFatInfo(p)) writeFatJson(json, p, *fat);
            json.endObject();
        }
        json.endArray();
        json.endObject();
    }
    json.endArray();
    json.endObject();
    std::printf("%s\n", json.text().c_str());
}

void printInfoText(const CommandMachine& machine) {
    for (const auto& disk : diskTable) {
        std::printf("%s: %u sectors, unit %s of %u sectors\n", diskPath(machine, *disk).c_str(), disk->totalSectors,
                    unitName(*disk), disk->cylinderSectors);
        for (const NumberedPartition& n : kernelNumbering(*disk)) {
            const Partition& p = *n.partition;
            std::printf("  %u %-8s type %02Xh start %u sectors %u", n.number, n.kind, unsigned{p.type}, startOf(p),
                        p.sectorCount);
            if (const FatInfo* fat = completeFatInfo(p)) {
                const SizeLimits limits = sizeLimits(p);
                std::printf(" FAT%u cluster %u sectors, %u clusters, %u to the last in use, size %u to %u sectors, "
                            "label \"%s\", serial %04X-%04X",
                            unsigned{fat->fatBits}, unsigned{fat->sectorsPerCluster}, fat->clusterCount,
                            clustersToLastInUse(*fat), limits.minSize, limits.maxSize, labelOf(*fat).c_str(),
                            fat->serialNumber >> 16, fat->serialNumber & 0xFFFFu);
            }
            std::printf("\n");
        }
    }
}

// Reading only: nothing is written to the disks, not even a cleared mark.
int startReading(CommandMachine& machine) {
    if (machine.disks.empty()) return usage("no disk given");
    if (const int status = machine.start(true); status != 0) return status;
    if (rescueFilePresent()) {
        std::fputs("tolvane: a change's journal waits in the program directory (tolvane recover); the disks may "
                   "be part-way through it\n",
                   stderr);
    }
    // What could not be read is among the diagnostics, which check lists.
    if (!readLayout() && !diagnosticList.empty()) {
        std::fputs("tolvane: the disks could not be read completely; tolvane check lists why\n", stderr);
    }
    return kExitDone;
}

int runInfo(const CommandOptions& options, CommandMachine& machine) {
    if (!machine.arguments.empty()) return notADisk(machine.arguments.front());
    if (const int status = startReading(machine); status != 0) return status;
    if (options.json) writeInfoJson(machine);
    else printInfoText(machine);
    return kExitDone;
}

const char* severityName(std::uint16_t severity) {
    switch (severity) {
        case SeverityError: return "error";
        case SeverityWarning: return "warning";
        default: return "fatal";
    }
}

// What a diagnostic names, with the partitions numbered as the kernel does.
struct DiagnosticFacts {
    const Diagnostic* row = nullptr;
    std::string disk;
    std::vector<unsigned> partitions;
    std::optional<std::uint32_t> sector;
};

DiagnosticFacts factsOf(const DiagnosticEvent& event, const CommandMachine& machine,
                        const std::map<const Partition*, unsigned>& numbers) {
    DiagnosticFacts facts;
    facts.row = &diagnosticTable[event.rowIndex];
    const Disk* disk = event.disk;
    if (disk == nullptr && event.partition != nullptr && event.partition->table != nullptr) {
        disk = event.partition->table->disk;
    }
    if (disk != nullptr) facts.disk = diskPath(machine, *disk);
    for (const Partition* p : {event.partition, event.otherPartition}) {
        if (p == nullptr) continue;
        const auto found = numbers.find(p);
        if (found != numbers.end()) facts.partitions.push_back(found->second);
    }
    if (event.kind == DiagDiskSector || event.kind == DiagPartitionSector) facts.sector = event.sector;
    return facts;
}

std::vector<DiagnosticFacts> foundDiagnostics(const CommandMachine& machine) {
    std::map<const Partition*, unsigned> numbers;
    for (const auto& disk : diskTable) {
        for (const NumberedPartition& n : kernelNumbering(*disk)) numbers[n.partition] = n.number;
    }
    std::vector<DiagnosticFacts> found;
    // The list keeps the newest first; they are told in the order found.
    for (auto event = diagnosticList.rbegin(); event != diagnosticList.rend(); ++event) {
        if (event->rowIndex < kDiagnosticRows) found.push_back(factsOf(*event, machine, numbers));
    }
    return found;
}

void writeCheckJson(const std::vector<DiagnosticFacts>& found) {
    JsonWriter json;
    json.beginObject();
    json.key("diagnostics");
    json.beginArray();
    for (const DiagnosticFacts& facts : found) {
        json.beginObject();
        json.field("severity", severityName(facts.row->severity));
        json.field("number", unsigned{facts.row->number});
        json.field("message", facts.row->message);
        if (!facts.disk.empty()) json.field("disk", facts.disk);
        json.key("partitions");
        json.beginArray();
        for (unsigned number : facts.partitions) json.value(number);
        json.endArray();
        if (facts.sector) json.field("sector", *facts.sector);
        json.endObject();
    }
    json.endArray();
    json.endObject();
    std::printf("%s\n", json.text().c_str());
}

void printCheckText(const std::vector<DiagnosticFacts>& found) {
    for (const DiagnosticFacts& facts : found) {
        std::string where = facts.disk;
        for (std::size_t i = 0; i < facts.partitions.size(); ++i) {
            where += (i == 0 ? " partition " : " and ") + std::to_string(facts.partitions[i]);
        }
        if (facts.sector) where += " at sector " + std::to_string(*facts.sector);
        std::string name = severityName(facts.row->severity);
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
        std::printf("%s %u: %s%s%s\n", name.c_str(), unsigned{facts.row->number}, facts.row->message,
                    where.empty() ? "" : ": ", where.c_str());
    }
}

int runCheck(const CommandOptions& options, CommandMachine& machine) {
    if (!machine.arguments.empty()) return notADisk(machine.arguments.front());
    if (const int status = startReading(machine); status != 0) return status;
    const std::vector<DiagnosticFacts> found = foundDiagnostics(machine);
    if (options.json) writeCheckJson(found);
    else printCheckText(found);
    return found.empty() ? kExitDone : kExitFound;
}

Partition* partitionNumbered(const Disk& disk, const std::string& text) {
    for (const NumberedPartition& n : kernelNumbering(disk)) {
        if (std::to_string(n.number) == text) return n.partition;
    }
    return nullptr;
}

// What a move or a resize asks for, read before anything starts.
struct PlacementAsked {
    std::string part;
    PlacementRequest start;
    PlacementRequest size;
};

bool readPlacementAsked(const CommandOptions& options, const CommandMachine& machine, PlacementAsked& asked,
                        std::string& error) {
    const bool move = options.verb == "move";
    const std::vector<std::string>& arguments = machine.arguments;
    if (machine.disks.size() != 1 || arguments.size() != 2) {
        error = move ? "usage: tolvane move DISK PART POS" : "usage: tolvane resize DISK PART SIZE [--start POS]";
        return false;
    }
    if (move && options.start) {
        error = "move takes its position as an argument, not --start";
        return false;
    }
    asked.part = arguments[0];
    const RequestParse second = move ? parseStartRequest(arguments[1]) : parseSizeRequest(arguments[1]);
    if (!second.ok()) {
        error = second.error;
        return false;
    }
    (move ? asked.start : asked.size) = second.request;
    if (options.start) {
        const RequestParse start = parseStartRequest(*options.start);
        if (!start.ok()) {
            error = start.error;
            return false;
        }
        asked.start = start.request;
    }
    return true;
}

std::uint64_t bytesToMove(const ResizePlan& plan) {
    std::uint64_t moved = 0;
    for (const RescueRecord& record : plan) {
        if (record.kind == KindMove) moved += std::uint64_t{record.move.count} * kSectorSize;
    }
    return moved;
}

void printPlacement(const PlacedAt& placed, const ResizePlan& plan) {
    std::printf("start %u sectors %u (%s %u to %u of %u sectors)%s\n", placed.start, placed.sectors,
                placed.mibUnits ? "MiB" : "cylinders", placed.startUnit, placed.endUnit, placed.unitSectors,
                placed.raisedToMinimum ? ", raised to the smallest size that holds the data" : "");
    std::printf("%zu records, %llu bytes to move\n", plan.size(), static_cast<unsigned long long>(bytesToMove(plan)));
}

// What --json reports of a move or a resize, once it is over.
struct PlacementReport {
    std::string part;
    std::uint32_t oldStart = 0;
    std::uint32_t oldSectors = 0;
    PlacedAt placed;
    std::size_t records = 0;
    std::uint64_t bytes = 0;
    bool dryRun = false;
};

void writePlacementJson(const PlacementReport& report) {
    JsonWriter json;
    json.beginObject();
    json.field("partition", report.part);
    json.key("old");
    json.beginObject();
    json.field("start", report.oldStart);
    json.field("sectors", report.oldSectors);
    json.endObject();
    json.key("new");
    json.beginObject();
    json.field("start", report.placed.start);
    json.field("sectors", report.placed.sectors);
    json.field("unit", report.placed.mibUnits ? "MiB" : "cylinder");
    json.field("unitSectors", report.placed.unitSectors);
    json.field("firstUnit", report.placed.startUnit);
    json.field("lastUnit", report.placed.endUnit);
    json.field("raisedToMinimum", report.placed.raisedToMinimum);
    json.endObject();
    json.field("steps", report.records);
    json.field("bytesToMove", report.bytes);
    json.field("dryRun", report.dryRun);
    json.endObject();
    std::printf("%s\n", json.text().c_str());
}

int refused(const std::string& reason) {
    std::fprintf(stderr, "tolvane: %s\n", reason.c_str());
    return kExitFound;
}

int exitStatusOf(const ChangeResult& result) {
    switch (result.outcome) {
        case ChangeOutcome::Done: return kExitDone;
        case ChangeOutcome::StoppedJournalKept:
            std::fprintf(stderr, "tolvane: %s; the journal is kept: tolvane recover or the next start completes "
                                 "the change\n", result.reason);
            return kExitStopped;
        case ChangeOutcome::Refused: break;
    }
    return refused(result.reason);
}

// The change itself, journalled and carried out as the menu's is.
int carryOut(Partition& partition, const Placement& placement, CommandReporter& reporter) {
    if (!changeToProgramDirectory(dosProgramPath()) || !openLog(false)) {
        return usage("the program directory cannot be used");
    }
    const ChangeResult result = carryOutPlacement(partition, placement, reporter);
    closeLog();
    return exitStatusOf(result);
}

// Without --yes a user at a terminal is asked; a script is refused.
bool changeConfirmed(const CommandOptions& options) {
    if (options.yes) return true;
    std::fputs("Carry out this change? [y/N] ", stderr);
    std::fflush(stderr);
    char answer[16] = {};
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) return false;
    return (answer[0] == 'y' || answer[0] == 'Y') && (answer[1] == '\n' || answer[1] == '\0');
}

int runPlacement(const CommandOptions& options, CommandMachine& machine) {
    PlacementAsked asked;
    std::string error;
    if (!readPlacementAsked(options, machine, asked, error)) return usage(error);
    const bool mayAsk = machine.inputTerminal && machine.errorTerminal;
    if (!options.dryRun && !options.yes && !mayAsk) {
        return usage("a change needs --yes without a terminal (or --dry-run to see the plan)");
    }
    if (const int status = machine.start(options.dryRun); status != 0) return status;
    // As at the interactive start, a journal that never became complete
    // changed nothing and is written over; a dry run only looks.
    if (options.dryRun ? rescueFilePresent() : findInterruptedChange().verdict != InterruptedVerdict::None) {
        return refused("an interrupted change waits to be completed first (tolvane recover, or a start without "
                       "a verb)");
    }
    if (!readLayout() || diskTable.empty()) return refused("the disk could not be read completely (tolvane check)");
    Partition* partition = partitionNumbered(*diskTable.front(), asked.part);
    if (partition == nullptr) return usage("no partition " + asked.part + " on " + machine.disks.front().path);
    CommandReporter reporter({options.quiet, false}, machine.errorTerminal);
    if (partition->isExtended != 0) return refused("the extended partition's bounds follow its logical partitions");
    if (!checkMoveAllowed(*partition, reporter)) return refused("the partition cannot be moved or resized");
    reportUncheckedFileSystem(*partition, reporter);
    const SizeLimits limits = sizeLimits(*partition);
    const PlacedAt placed = placeAt(*partition, asked.start, asked.size, limits.minSize, limits.maxSize);
    if (!placed.placed()) return refused(placed.reason);
    if (placed.start == startOf(*partition) && placed.sectors == partition->sectorCount) {
        return refused("the partition keeps its place and size");
    }
    const Placement placement{placed.start, placed.sectors, placed.extStart, placed.extEnd};
    const std::optional<ResizePlan> plan = planResize(*partition, placement);
    if (!plan) return refused("the placement cannot be carried out safely");
    const PlacementReport report{asked.part, startOf(*partition), partition->sectorCount, placed, plan->size(),
                                 bytesToMove(*plan), options.dryRun};
    if (!options.json) printPlacement(placed, *plan);
    if (!options.dryRun) {
        if (!changeConfirmed(options)) return refused("not confirmed; nothing was written");
        if (const int status = carryOut(*partition, placement, reporter); status != kExitDone) return status;
    }
    if (options.json) writePlacementJson(report);
    return kExitDone;
}

// The sizes the menu's "+" and "-" reach: powers of two up to 128.
bool readClusterSize(const std::string& text, std::uint16_t& clusterSize) {
    for (std::uint16_t size = 1; size <= 128; size = static_cast<std::uint16_t>(size * 2)) {
        if (text == std::to_string(size)) {
            clusterSize = size;
            return true;
        }
    }
    return false;
}

int runClusterSize(const CommandOptions& options, CommandMachine& machine) {
    const std::vector<std::string>& arguments = machine.arguments;
    if (machine.disks.size() != 1 || arguments.size() != 2) return usage("usage: tolvane cluster-size DISK PART SECTORS");
    std::uint16_t clusterSize = 0;
    if (!readClusterSize(arguments[1], clusterSize)) {
        return usage("\"" + arguments[1] + "\": a cluster size is 1, 2, 4, 8, 16, 32, 64 or 128 sectors");
    }
    if (!options.dryRun && !options.yes) {
        return usage("the partition gets a new, empty file system: everything in it is lost; this needs --yes");
    }
    if (const int status = machine.start(options.dryRun); status != 0) return status;
    if (options.dryRun ? rescueFilePresent() : findInterruptedChange().verdict != InterruptedVerdict::None) {
        return refused("an interrupted change waits to be completed first (tolvane recover, or a start without "
                       "a verb)");
    }
    if (!readLayout() || diskTable.empty()) return refused("the disk could not be read completely (tolvane check)");
    const Partition* partition = partitionNumbered(*diskTable.front(), arguments[0]);
    if (partition == nullptr) return usage("no partition " + arguments[0] + " on " + machine.disks.front().path);
    if (!clusterSizeChangeable(*partition)) return refused("only a FAT12 or FAT16 partition's cluster size changes");
    const FatInfo* fat = completeFatInfo(*partition);
    if (fat == nullptr) return refused("the partition's file system could not be read completely (tolvane check)");
    NewFatLayout layout;
    if (clusterSize < smallestClusterSize(*fat, partition->sectorCount) ||
        !planNewFat(*fat, partition->sectorCount, clusterSize, layout)) {
        return refused("clusters of " + arguments[1] + " sectors do not suit a partition of " +
                       std::to_string(partition->sectorCount) + " sectors");
    }
    std::printf("FAT%u, %u clusters of %u sectors, %u sectors a FAT; the partition is emptied\n",
                unsigned{layout.fatBits}, layout.clusters, unsigned{clusterSize}, layout.fatSize);
    if (options.dryRun) return kExitDone;
    if (!changeToProgramDirectory(dosProgramPath()) || !openLog(false)) {
        return usage("the program directory cannot be used");
    }
    CommandReporter reporter({options.quiet, false}, machine.errorTerminal);
    const int rebuilt = rebuildWithClusterSize(*partition, clusterSize, layout, reporter);
    closeLog();
    return rebuilt != 0 ? kExitDone : refused("the partition was not rebuilt");
}

int recoverJournal(const CommandOptions& options, CommandReporter& reporter) {
    const InterruptedChange change = findInterruptedChange();
    switch (change.verdict) {
        case InterruptedVerdict::None:
            std::printf("no interrupted change\n");
            return kExitDone;
        case InterruptedVerdict::ReadOnlyRun:
            discardReadOnlyJournal(reporter);
            std::printf("the interrupted session wrote nothing; its journal was deleted\n");
            return kExitDone;
        case InterruptedVerdict::OtherDisks:
            return refused(change.disks.markMissing
                               ? "the disk the change was begun on is not attached (it lacks the change's mark)"
                               : "the journal was not written for the disks attached; it is kept");
        case InterruptedVerdict::Recoverable: break;
    }
    std::printf("interrupted change: %s, on drive %02Xh, %s\n", change.disks.bond.description.c_str(),
                static_cast<unsigned>(change.disks.bond.drive), change.disks.changedDisk.c_str());
    if (!changeConfirmed(options)) return refused("not confirmed; the journal is kept");
    if (options.discard) {
        if (!deleteRescueFile(reporter)) return refused("the journal could not be deleted");
        std::printf("the journal was deleted; the change stays half-way\n");
        return kExitDone;
    }
    switch (prepareResume()) {
        case ResumeVerdict::NoDisks: return refused("no disk was detected; the journal is kept");
        case ResumeVerdict::NoClock:
            return refused("the clock's memory, which holds where the change stopped, cannot be used; the journal "
                           "is kept");
        case ResumeVerdict::Ready: break;
    }
    return exitStatusOf(resumeInterruptedChange(reporter));
}

int runRecover(const CommandOptions& options, CommandMachine& machine) {
    if (!machine.arguments.empty()) return notADisk(machine.arguments.front());
    if (machine.disks.empty()) return usage("no disk given");
    if (!options.yes && !(machine.inputTerminal && machine.errorTerminal)) {
        return usage("recover needs --yes without a terminal");
    }
    if (const int status = machine.start(false); status != 0) return status;
    if (!changeToProgramDirectory(dosProgramPath()) || !openLog(false)) {
        return usage("the program directory cannot be used");
    }
    resetRunState();
    resetDiskModel();
    outputMode = LogOnly;
    CommandReporter reporter({options.quiet, false}, machine.errorTerminal);
    const int status = recoverJournal(options, reporter);
    closeLog();
    return status;
}

int runVerb(const CommandOptions& options, CommandMachine& machine) {
    if (options.verb == "recover") return runRecover(options, machine);
    if (options.verb == "cluster-size") return runClusterSize(options, machine);
    if (options.verb == "move" || options.verb == "resize") return runPlacement(options, machine);
    if (options.verb == "info") return runInfo(options, machine);
    if (options.verb == "check") return runCheck(options, machine);
    return usage("'" + options.verb + "' is not available on the command line yet");
}

}  // namespace

bool isCommandVerb(const char* argument) {
    for (std::string_view verb : kVerbs) {
        if (verb == argument) return true;
    }
    return false;
}

int runCommandLine(int argc, char** argv) {
    CommandOptions options;
    std::vector<char*> rest;
    std::string error;
    if (!takeCommandOptions(argc, argv, options, rest, error)) return usage(error);
    return runCommandMachine(static_cast<int>(rest.size()), rest.data(),
                             [&options](CommandMachine& machine) { return runVerb(options, machine); });
}
