/*
 * Runs one command-line verb (info, check, resize, move, recover, cluster-size or undo) without
 * the menus. runCommandLine takes the command's own switches out of argv and checks each against
 * what its verb accepts. It turns the undo file into an absolute path and, for undo, adds the disk
 * recorded in that file, then hands the remaining arguments to runCommandMachine, which calls
 * runVerb with the machine. Each verb starts the machine and fills the shared disk model and
 * diagnostic list through readLayout, with output going to the log only. It then reports what it
 * read or plans a change and carries it out through the journal. Partitions are named by the
 * kernel's numbering, and the exit status is 0 done, 1 found or refused, 2 a usage error, 3
 * stopped with the journal kept.
 */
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
#include "disk/gpt_scan.h"
#include "disk/model.h"
#include "disk/partition_scan.h"
#include "platform/dos.h"
#include "platform/host_options.h"
#include "platform/machine.h"
#include "platform/program_files.h"
#include "exec/change_undo.h"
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

// isCommandVerb accepts exactly these names, and runVerb has a branch for each.
constexpr std::array<std::string_view, 7> kVerbs = {"info",    "check",        "resize", "move",
                                                    "recover", "cluster-size", "undo"};

// The command line's own options; the machine's (--dir, --disk, --durable)
// are read by the machine.
struct CommandOptions {
    std::string verb;
    bool yes = false;
    bool dryRun = false;
    bool json = false;
    bool quiet = false;
    bool discard = false;
    bool surfaceScan = false;
    bool growTable = false;
    // Set only by --start, given as "--start=POS" or "--start POS"; move's option list leaves it
    // out, so only resize sets it.
    std::optional<std::string> start;
    // undo: the undo file, the verb's first word that is no option.
    std::optional<std::string> undoFile;
};

// What each verb takes of them; an option a verb would only pass over is
// refused.
struct VerbOptions {
    std::string_view verb;
    std::string_view options;
};
// Each list has a blank on both sides of every name so that verbTakes matches whole option names
// only.
constexpr std::array<VerbOptions, 7> kVerbOptions = {{
    {"info", " --json --quiet "},
    {"check", " --json --quiet "},
    {"resize", " --yes --dry-run --json --quiet --surface-scan --start --grow-table "},
    {"move", " --yes --dry-run --json --quiet --surface-scan --grow-table "},
    {"cluster-size", " --yes --dry-run --json --quiet --surface-scan "},
    {"recover", " --yes --discard --json --quiet --surface-scan "},
    {"undo", " --yes --dry-run --quiet "},
}};

bool verbTakes(std::string_view verb, std::string_view option) {
    for (const VerbOptions& entry : kVerbOptions) {
        // Example: for "undo" and "--json" it looks for " --json " in " --yes --dry-run --quiet ",
        // finds nothing, and the option is refused; a verb not in the table takes nothing.
        if (entry.verb == verb) return entry.options.find(" " + std::string(option) + " ") != std::string_view::npos;
    }
    return false;
}

int usage(const std::string& text) {
    // Every usage error goes to standard error with the "tolvane: " prefix and gives exit status
    // 2.
    std::fprintf(stderr, "tolvane: %s\n", text.c_str());
    return kExitUsage;
}

// Info and check take nothing but disks.
int notADisk(const std::string& argument) {
    return usage(argument + ": not an image file or a block device (tolvane --help lists the options)");
}

bool takesValue(std::string_view argument) {
    // These options take the following argument as their value; callers step over that value so it
    // is not read as an undo file or a disk.
    for (std::string_view option : {"--disk", "--dir", "--undo", "--scale", "--vga-font", "--screenshots"}) {
        if (argument == option) return true;
    }
    return false;
}

// Takes the command's options out of argv[2..]; what is left goes to the
// machine, the verb first.
bool takeCommandOptions(int argc, char** argv, CommandOptions& options, std::vector<char*>& rest,
                        std::string& error) {
    options.verb = argv[1];
    // rest keeps the program name and the verb first, as the machine expects to find them.
    rest = {argv[0], argv[1]};
    // Only these flags and --start belong to the command; everything else, --disk and bare disk
    // paths included, is passed on in its order.
    const std::map<std::string_view, bool*> switches = {
        {"--yes", &options.yes},       {"--dry-run", &options.dryRun}, {"--json", &options.json},
        {"--quiet", &options.quiet},   {"--discard", &options.discard}, {"--surface-scan", &options.surfaceScan},
        {"--grow-table", &options.growTable},
    };
    for (int i = 2; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        // For undo the first argument without a leading dash is the undo file; any later such
        // argument goes to the machine like any other.
        if (options.verb == "undo" && !options.undoFile && !argument.starts_with('-')) {
            options.undoFile = argv[i];
            continue;
        }
        // Example: "--start=2048" gives the name "--start"; an argument without "=" is its own
        // name.
        const std::string_view name = argument.substr(0, argument.find('='));
        // Looked up by the whole argument, so "--yes=1" is no flag and, its name not being
        // --start, is passed to the machine.
        const auto found = switches.find(argument);
        if (found == switches.end() && name != "--start") {
            rest.push_back(argv[i]);
            // A machine option's value is no undo file.
            if (options.verb == "undo" && takesValue(argument) && i + 1 < argc) rest.push_back(argv[++i]);
            continue;
        }
        // A recognised option that the verb does not take stops parsing with an error instead of
        // being passed over.
        if (!verbTakes(options.verb, name)) {
            error = options.verb + " does not take " + std::string(name) +
                    " (man tolvane lists each verb's options)";
            return false;
        }
        if (found != switches.end()) {
            *found->second = true;
        } else if (argument.size() > name.size()) {
            options.start = std::string(argument.substr(name.size() + 1));
        } else if (i + 1 < argc) {
            // Without "=", the next argument is consumed as the position.
            options.start = argv[++i];
        } else {
            error = "--start needs a position";
            return false;
        }
    }
    return true;
}

// Detection, the tables and the FAT analysis as the start-up runs them,
// with nothing shown and nothing logged.
bool readLayout() {
    // Clears what an earlier read left, so each call starts from an empty model before detection
    // runs again.
    resetRunState();
    resetDiskModel();
    logFile = nullptr;
    outputMode = LogOnly;
    // Short-circuits: a failed detection skips the scans and the analysis, and a failed scan skips
    // the analysis.
    return detectDisks() && scanAllDisks() && analyzeAllFat();
}

struct NumberedPartition {
    Partition* partition = nullptr;
    unsigned number = 0;
    // One of "gpt", "primary", "extended" or "logical", as set by kernelNumbering.
    const char* kind = "";
};

// As the kernel numbers them: 1 to 4 the slots of the disk's own table,
// then the logical partitions from 5 in the order of the chain.
std::vector<NumberedPartition> kernelNumbering(const Disk& disk) {
    std::vector<NumberedPartition> numbered;
    // A disk without an MBR table lists no partitions, even when it has a GPT.
    if (!disk.mbrTable) return numbered;
    if (disk.gpt != nullptr) {
        for (const auto& entry : disk.gpt->partitions) {
            // GPT entries take their table slot, gptIndex + 1, as their number, not their place in
            // the list.
            numbered.push_back({entry.get(), static_cast<unsigned>(entry->gptIndex) + 1, "gpt"});
        }
        return numbered;
    }
    for (unsigned slot = 0; slot < 4; ++slot) {
        Partition* entry = disk.mbrTable->entries[slot].get();
        // A null or type-0 slot keeps its number unused, so slot 3 stays partition 3 even when
        // slot 2 is empty.
        if (entry == nullptr || entry->type == 0) continue;
        numbered.push_back({entry, slot + 1, entry->isExtended ? "extended" : "primary"});
    }
    // Logical partitions are counted from 5 across the whole chain of tables; extended links and
    // empty entries take no number, so two logical partitions in successive tables are 5 and 6.
    unsigned next = 5;
    for (const PartitionTable* table = disk.mbrTable->child.get(); table != nullptr; table = table->child.get()) {
        for (const auto& entry : table->entries) {
            if (entry == nullptr || entry->type == 0 || entry->isExtended) continue;
            numbered.push_back({entry.get(), next++, "logical"});
        }
    }
    return numbered;
}

// The start the command line reports everywhere: the table's base plus the entry's relative start.
std::uint32_t startOf(const Partition& p) { return p.baseLba + p.relativeStart; }

const char* unitName(const Disk& disk) { return inMibUnits(disk) ? "MiB" : "cylinder"; }

// The clusters from the first to the last one in use: the analysis finds
// where the data ends, not how much lies before it.
std::uint32_t clustersToLastInUse(const FatInfo& fat) {
    std::uint32_t sectors = fat.occupiedSectors;
    // For FAT12 and FAT16 the root directory is not in clusters, so its sectors are taken off; 512
    // entries of 32 bytes are 16384 bytes, rounded up to whole sectors.
    if (fat.fatBits != 32) {
        const std::uint32_t rootSectors = (std::uint32_t{fat.rootEntries} * 32 + kSectorSize - 1) / kSectorSize;
        // Clamped at 0 so a count smaller than the root directory does not wrap.
        sectors = sectors > rootSectors ? sectors - rootSectors : 0;
    }
    // The division truncates; a cluster size of 0 gives 0 instead of dividing by zero.
    return fat.sectorsPerCluster != 0 ? sectors / fat.sectorsPerCluster : 0;
}

std::string diskPath(const CommandMachine& machine, const Disk& disk) {
    // Drive numbers count from kFirstHardDisk in the order the machine's disks were given; a
    // number outside that range gives an empty path.
    const std::size_t index = disk.driveNumber - kFirstHardDisk;
    return index < machine.disks.size() ? machine.disks[index].path : std::string();
}

// The boot sector pads a label with blanks.
std::string labelOf(const FatInfo& fat) {
    std::string label(fat.volumeLabel);
    while (!label.empty() && label.back() == ' ') label.pop_back();
    return label;
}

// As the partitioning tools write a type: hexadecimal, here always two
// digits.
std::string typeText(std::uint8_t type) {
    char text[3];
    // An 8-bit value in %02x always gives exactly two digits, which fit with the terminating NUL
    // in three bytes.
    std::snprintf(text, sizeof text, "%02x", unsigned{type});
    return text;
}

// As the file-system tools write a FAT volume's serial number.
std::string serialText(std::uint32_t serial) {
    char text[10];
    // Example: 0x1A2B3C4D becomes "1A2B-3C4D", nine characters plus the NUL that ten bytes hold.
    std::snprintf(text, sizeof text, "%04X-%04X", serial >> 16, serial & 0xFFFFu);
    return text;
}

void writeFatJson(JsonWriter& json, const Partition& p, const FatInfo& fat) {
    // Taken from sizeLimits, so the JSON shows the same range a resize is held to.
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
    json.field("serial", serialText(fat.serialNumber));
    json.endObject();
}

void writeGptEntryJson(JsonWriter& json, const Partition& p) {
    json.key("gpt");
    json.beginObject();
    json.field("type", guidText(p.gptType));
    const char* name = gptTypeName(p.gptType);
    // An unknown type GUID gives an empty typeName, where the text output says "unknown".
    json.field("typeName", name != nullptr ? name : "");
    json.field("name", p.gptName);
    json.field("guid", guidText(p.gptUnique));
    json.field("attributes", p.gptAttributes);
    json.endObject();
}

void writeGptJson(JsonWriter& json, const GptTable& gpt) {
    json.key("gpt");
    json.beginObject();
    json.field("diskGuid", guidText(loadGuid(gpt.header.data(), kGptDiskGuid)));
    json.field("firstUsable", gpt.primary.firstUsable);
    json.field("lastUsable", gpt.primary.lastUsable);
    json.field("backupHeader", gpt.backup.myLba);
    // The two sound flags report each copy of the GPT header on its own.
    json.field("primarySound", gpt.primarySound != 0);
    json.field("backupSound", gpt.backupSound != 0);
    json.endObject();
}

void writeInfoJson(const CommandMachine& machine) {
    JsonWriter json;
    json.beginObject();
    json.key("disks");
    json.beginArray();
    // Every detected disk is listed, a withheld one too, with withheld telling which.
    for (const auto& disk : diskTable) {
        json.beginObject();
        json.field("path", diskPath(machine, *disk));
        json.field("withheld", disk->faulty != 0);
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
            json.field("type", typeText(p.type));
            json.field("start", startOf(p));
            json.field("sectors", p.sectorCount);
            // The fat object appears only when completeFatInfo returns the analysis, so a
            // partition whose file system was not read completely has none.
            if (const FatInfo* fat = completeFatInfo(p)) writeFatJson(json, p, *fat);
            if (inGpt(p)) writeGptEntryJson(json, p);
            json.endObject();
        }
        json.endArray();
        if (disk->gpt != nullptr) writeGptJson(json, *disk->gpt);
        json.endObject();
    }
    json.endArray();
    json.endObject();
    std::printf("%s\n", json.text().c_str());
}

void printInfoText(const CommandMachine& machine) {
    for (const auto& disk : diskTable) {
        // One line for each disk, then one indented line for each partition in kernel numbering.
        std::printf("%s: %u sectors, unit %s of %u sectors\n", diskPath(machine, *disk).c_str(), disk->totalSectors,
                    unitName(*disk), disk->cylinderSectors);
        for (const NumberedPartition& n : kernelNumbering(*disk)) {
            const Partition& p = *n.partition;
            if (inGpt(p)) {
                const char* name = gptTypeName(p.gptType);
                std::printf("  %u %-8s type %s (%s) start %u sectors %u name \"%s\" guid %s", n.number, n.kind,
                            guidText(p.gptType).c_str(), name != nullptr ? name : "unknown", startOf(p), p.sectorCount,
                            p.gptName.c_str(), guidText(p.gptUnique).c_str());
            } else {
                // %-8s pads the kind to eight columns so the figures after it line up.
                std::printf("  %u %-8s type %02Xh start %u sectors %u", n.number, n.kind, unsigned{p.type},
                            startOf(p), p.sectorCount);
            }
            if (const FatInfo* fat = completeFatInfo(p)) {
                const SizeLimits limits = sizeLimits(p);
                std::printf(" FAT%u cluster %u sectors, %u clusters, %u to the last in use, size %u to %u sectors, "
                            "label \"%s\", serial %s",
                            unsigned{fat->fatBits}, unsigned{fat->sectorsPerCluster}, fat->clusterCount,
                            clustersToLastInUse(*fat), limits.minSize, limits.maxSize, labelOf(*fat).c_str(),
                            serialText(fat->serialNumber).c_str());
            }
            std::printf("\n");
        }
    }
}

// Reading only: nothing is written to the disks, not even a cleared mark.
int startReading(CommandMachine& machine) {
    // Refused before the machine starts, so nothing is started without a disk to read.
    if (machine.disks.empty()) return usage("no disk given");
    // Passed true, as a dry run passes its flag, so the start only reads.
    if (const int status = machine.start(true); status != 0) return status;
    // Only a warning: info and check still go on and report the disks as they stand.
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
    // Any argument the machine did not take as a disk is reported as not being one, since info and
    // check take nothing else.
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
        // Any severity other than error or warning is named "fatal".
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
    // foundDiagnostics checks rowIndex against kDiagnosticRows before calling this, so the row
    // lies in the table.
    facts.row = &diagnosticTable[event.rowIndex];
    const Disk* disk = event.disk;
    // An event that names a partition but no disk takes the disk from the partition's table.
    if (disk == nullptr && event.partition != nullptr && event.partition->table != nullptr) {
        disk = event.partition->table->disk;
    }
    if (disk != nullptr) facts.disk = diskPath(machine, *disk);
    for (const Partition* p : {event.partition, event.otherPartition}) {
        if (p == nullptr) continue;
        // A partition outside the kernel numbering, such as an extended link in the chain, is left
        // out instead of being given a number.
        const auto found = numbers.find(p);
        if (found != numbers.end()) facts.partitions.push_back(found->second);
    }
    // Only sector events carry a sector; the others leave it unset, so no sector is written for
    // them.
    if (event.kind == DiagDiskSector || event.kind == DiagPartitionSector) facts.sector = event.sector;
    return facts;
}

std::vector<DiagnosticFacts> foundDiagnostics(const CommandMachine& machine) {
    std::map<const Partition*, unsigned> numbers;
    for (const auto& disk : diskTable) {
        // The numbers are built once for all disks, so each event only looks its partitions up.
        for (const NumberedPartition& n : kernelNumbering(*disk)) numbers[n.partition] = n.number;
    }
    std::vector<DiagnosticFacts> found;
    // The list keeps the newest first; they are told in the order found.
    for (auto event = diagnosticList.rbegin(); event != diagnosticList.rend(); ++event) {
        // Events whose row lies outside the table are dropped, so the result can be shorter than
        // the list.
        if (event->rowIndex < kDiagnosticRows) found.push_back(factsOf(*event, machine, numbers));
    }
    return found;
}

// A disk that a diagnostic withholds from changes, as the menus leave its
// partitions out.
void writeDisksWithheldJson(JsonWriter& json, const CommandMachine& machine) {
    json.key("disks");
    json.beginArray();
    for (const auto& disk : diskTable) {
        json.beginObject();
        json.field("path", diskPath(machine, *disk));
        json.field("withheld", disk->faulty != 0);
        json.endObject();
    }
    json.endArray();
}

void writeCheckJson(const CommandMachine& machine, const std::vector<DiagnosticFacts>& found) {
    JsonWriter json;
    json.beginObject();
    writeDisksWithheldJson(json, machine);
    json.key("diagnostics");
    json.beginArray();
    for (const DiagnosticFacts& facts : found) {
        json.beginObject();
        json.field("severity", severityName(facts.row->severity));
        json.field("number", unsigned{facts.row->number});
        json.field("message", facts.row->message);
        // An empty disk path means the event named no disk, and the field is left out;
        // "partitions" is always written, empty if need be.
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

void printCheckText(const CommandMachine& machine, const std::vector<DiagnosticFacts>& found) {
    for (const DiagnosticFacts& facts : found) {
        std::string where = facts.disk;
        for (std::size_t i = 0; i < facts.partitions.size(); ++i) {
            where += (i == 0 ? " partition " : " and ") + std::to_string(facts.partitions[i]);
        }
        if (facts.sector) where += " at sector " + std::to_string(*facts.sector);
        std::string name = severityName(facts.row->severity);
        // Capitalises the first letter, "error" to "Error"; severityName returns lowercase ASCII
        // names only.
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
        std::printf("%s %u: %s%s%s\n", name.c_str(), unsigned{facts.row->number}, facts.row->message,
                    where.empty() ? "" : ": ", where.c_str());
    }
    for (const auto& disk : diskTable) {
        // Withheld disks are listed after the diagnostics; being withheld does not by itself
        // change the exit status.
        if (disk->faulty) std::printf("%s is withheld from changes\n", diskPath(machine, *disk).c_str());
    }
}

int runCheck(const CommandOptions& options, CommandMachine& machine) {
    if (!machine.arguments.empty()) return notADisk(machine.arguments.front());
    if (const int status = startReading(machine); status != 0) return status;
    const std::vector<DiagnosticFacts> found = foundDiagnostics(machine);
    if (options.json) writeCheckJson(machine, found);
    else printCheckText(machine, found);
    // Any diagnostic, a warning included, gives status 1; none gives 0.
    return found.empty() ? kExitDone : kExitFound;
}

std::optional<NumberedPartition> partitionNumbered(const Disk& disk, const std::string& text) {
    for (const NumberedPartition& n : kernelNumbering(disk)) {
        // Matched as text against the decimal number, so "05" or "+5" finds nothing.
        if (std::to_string(n.number) == text) return n;
    }
    return std::nullopt;
}

// The disk a change acts on: the only one given, or among several the one
// given bare as DISK, the others being attached with --disk.
bool chooseChangedDisk(const CommandMachine& machine, std::size_t& index, std::string& error) {
    std::vector<std::size_t> bare;
    for (std::size_t i = 0; i < machine.disks.size(); ++i) {
        if (machine.disks[i].bare) bare.push_back(i);
    }
    // Example: a single disk is chosen whether bare or not; of three with exactly one bare, that
    // one is chosen.
    if (machine.disks.size() == 1 || bare.size() == 1) {
        index = machine.disks.size() == 1 ? 0 : bare.front();
        return true;
    }
    if (machine.disks.empty()) {
        error = "no disk given";
    } else {
        // Example: three disks with none bare give "3 disks are given, none of them bare: ...".
        error = std::to_string(machine.disks.size()) + " disks are given, " +
                (bare.empty() ? std::string("none") : std::to_string(bare.size())) +
                " of them bare: a change acts on one disk, given bare as DISK; attach the others with --disk";
    }
    return false;
}

// What a move or a resize asks for, read before anything starts.
struct PlacementAsked {
    std::size_t disk = 0;
    std::string part;
    PlacementRequest start;
    PlacementRequest size;
};

bool readPlacementAsked(const CommandOptions& options, const CommandMachine& machine, PlacementAsked& asked,
                        std::string& error) {
    const bool move = options.verb == "move";
    const std::vector<std::string>& arguments = machine.arguments;
    // machine.arguments holds what the machine did not take as a disk: the partition number and
    // then the size or the position.
    if (arguments.size() != 2) {
        error = move ? "usage: tolvane move DISK PART POS" : "usage: tolvane resize DISK PART SIZE [--start POS]";
        return false;
    }
    if (!chooseChangedDisk(machine, asked.disk, error)) return false;
    asked.part = arguments[0];
    const RequestParse second = move ? parseStartRequest(arguments[1]) : parseSizeRequest(arguments[1]);
    if (!second.ok()) {
        error = second.error;
        return false;
    }
    (move ? asked.start : asked.size) = second.request;
    // verbTakes lets only resize have --start, so here it sets the new start along with the size.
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
        // Only move records count: each moved sector adds kSectorSize bytes, so a record of 8
        // sectors adds 8 × kSectorSize.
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
    unsigned number = 0;
    std::uint32_t oldStart = 0;
    std::uint32_t oldSectors = 0;
    PlacedAt placed;
    std::size_t records = 0;
    std::uint64_t bytes = 0;
    bool dryRun = false;
};

void printJson(const JsonWriter& json) { std::printf("%s\n", json.text().c_str()); }

void writePlacementJson(const PlacementReport& report) {
    JsonWriter json;
    json.beginObject();
    json.field("number", report.number);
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
    printJson(json);
}

int refused(const std::string& reason) {
    std::fprintf(stderr, "tolvane: %s\n", reason.c_str());
    // Shares the usage message's prefix but exits 1, so a refused change is told apart from a
    // wrong command.
    return kExitFound;
}

int exitStatusOf(const ChangeResult& result) {
    switch (result.outcome) {
        case ChangeOutcome::Done: return kExitDone;
        // A stopped change keeps its journal, exits 3 and says how to finish it; Refused falls
        // through to refused with the result's reason.
        case ChangeOutcome::StoppedJournalKept:
            std::fprintf(stderr, "tolvane: %s; the journal is kept: tolvane recover or the next start completes "
                                 "the change\n", result.reason);
            return kExitStopped;
        case ChangeOutcome::Refused: break;
    }
    return refused(result.reason);
}

// The program directory is entered first, so the log is opened there.
bool openProgramLog() { return changeToProgramDirectory(dosProgramPath()) && openLog(false); }

CommandReporter reporterFor(const CommandOptions& options, const CommandMachine& machine) {
    // The reporter gets the --quiet and --surface-scan choices and whether standard error is a
    // terminal.
    return CommandReporter({options.quiet, options.surfaceScan}, machine.errorTerminal);
}

// The change itself, journalled and carried out as the menu's is.
int carryOut(Partition& partition, const Placement& placement, CommandReporter& reporter) {
    if (!openProgramLog()) return usage("the program directory cannot be used");
    const ChangeResult result = carryOutPlacement(partition, placement, reporter);
    // The log is closed whatever the outcome, before the status is worked out.
    closeLog();
    return exitStatusOf(result);
}

// Without --yes a user at a terminal is asked; a script is refused.
bool changeConfirmed(const CommandOptions& options) {
    if (options.yes) return true;
    // The question goes to standard error, so standard output holds only the report or the JSON.
    std::fputs("Carry out this change? [y/N] ", stderr);
    std::fflush(stderr);
    char answer[16] = {};
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) return false;
    // Only "y" or "Y" alone counts; "yes", an empty line or end of input all refuse, and a line
    // longer than 15 characters is read only in part.
    return (answer[0] == 'y' || answer[0] == 'Y') && (answer[1] == '\n' || answer[1] == '\0');
}

// The partition a change acts on, found once the disks are read.
struct ChangeTarget {
    std::string path;
    NumberedPartition partition;
};

// Starts the machine and reads the disks for a change; 0 with the target,
// or the exit status with the reason said.
int findChangeTarget(const CommandOptions& options, CommandMachine& machine, std::size_t diskIndex,
                     const std::string& part, ChangeTarget& target) {
    // The dry-run flag goes to start, so a dry run starts as reading does.
    if (const int status = machine.start(options.dryRun); status != 0) return status;
    // As at the interactive start, a journal that never became complete
    // changed nothing and is written over; a dry run only looks.
    if (options.dryRun ? rescueFilePresent() : findInterruptedChange().verdict != InterruptedVerdict::None) {
        return refused("an interrupted change waits to be completed first (tolvane recover, or a start without "
                       "a verb)");
    }
    target.path = machine.disks[diskIndex].path;
    const bool read = readLayout();
    // Drive numbers follow the order the machine's disks were given, starting at kFirstHardDisk,
    // so the chosen index names its drive.
    const Disk* disk = findDisk(static_cast<std::uint8_t>(kFirstHardDisk + diskIndex));
    // A read that stopped anywhere refuses the change, even when it stopped on another disk.
    if (!read || disk == nullptr) return refused("the disk could not be read completely (tolvane check)");
    if (disk->faulty) {
        return refused(target.path + " is withheld from changes: a diagnostic found on it forbids them (tolvane "
                                     "check lists it)");
    }
    // The partition is looked up by its kernel number as text, as the user typed it.
    const std::optional<NumberedPartition> numbered = partitionNumbered(*disk, part);
    if (!numbered) return usage("no partition " + part + " on " + target.path);
    target.partition = *numbered;
    return kExitDone;
}

// The screens' notices before the editor, in the command line's words: a
// refusal's reason, or warnings that the change goes on with. That a
// partition cannot be resized the placement says when a size is asked.
int speakMoveVerdict(const NumberedPartition& n, bool resizing) {
    const MoveVerdict verdict = checkMoveAllowed(*n.partition);
    const std::string name = "partition " + std::to_string(n.number);
    if (!verdict.allowed) {
        for (const MoveNotice notice : verdict.notices) {
            // The program's own drive gets its own reason; any other refusal points to check.
            if (notice == MoveNotice::RunsTheProgram) return refused(name + " holds the drive the program runs from");
        }
        return refused(name + " can be neither moved nor resized (tolvane check says why)");
    }
    for (const MoveNotice notice : verdict.notices) {
        switch (notice) {
            case MoveNotice::NotFat:
                std::fprintf(stderr, "tolvane: warning: %s is not a FAT partition (type %02Xh): its contents are "
                                     "moved as they are, unread\n",
                             name.c_str(), unsigned{n.partition->type});
                break;
            case MoveNotice::NotMovable:
                std::fprintf(stderr, "tolvane: warning: %s is marked as not movable\n", name.c_str());
                break;
            case MoveNotice::NotTrusted:
                // An unreadable file system matters only to a resize, since a move copies the
                // partition whole, so a move gets no warning for it.
                if (!resizing) break;
                std::fprintf(stderr, "tolvane: %s's file system could not be read completely or failed its checks "
                                     "(tolvane check): it can only be moved whole, not resized\n",
                             name.c_str());
                break;
            case MoveNotice::NotResizable:
            // These give no warning here: an impossible size is refused by the placement, and
            // RunsTheProgram matters only when the verdict refuses.
            case MoveNotice::RunsTheProgram: break;
        }
    }
    return kExitDone;
}

int runPlacement(const CommandOptions& options, CommandMachine& machine) {
    PlacementAsked asked;
    std::string error;
    if (!readPlacementAsked(options, machine, asked, error)) return usage(error);
    // Asking needs both a terminal to read the answer from and one to show the question on, since
    // it is asked on standard error.
    const bool mayAsk = machine.inputTerminal && machine.errorTerminal;
    // Without --yes or --dry-run, a run without a terminal is refused before the machine starts.
    if (!options.dryRun && !options.yes && !mayAsk) {
        return usage("a change needs --yes without a terminal (or --dry-run to see the plan)");
    }
    ChangeTarget target;
    if (const int status = findChangeTarget(options, machine, asked.disk, asked.part, target); status != 0) {
        return status;
    }
    Partition& partition = *target.partition.partition;
    // An extended partition is refused outright, before the move verdict is asked.
    if (partition.isExtended != 0) return refused("the extended partition's bounds follow its logical partitions");
    // Any size request other than Keep counts as resizing, so a move without a size gets no resize
    // warning.
    if (const int status = speakMoveVerdict(target.partition, asked.size.kind != RequestKind::Keep); status != 0) {
        return status;
    }
    const SizeLimits limits = sizeLimits(partition);
    const PlacedAt placed = placeAt(partition, asked.start, asked.size, limits.minSize, limits.maxSize,
                                   options.growTable);
    // Only warns, and it is printed even when the placement is refused right after.
    if (std::string reason; relocationRefused(partition, reason)) {
        std::fprintf(stderr, "tolvane: warning: partition %u's file system does not check clean (%s): no cluster is "
                             "moved to make room, so it shrinks only down to its last cluster in use\n",
                     target.partition.number, reason.c_str());
    }
    if (!placed.placed()) return refused(placed.reason);
    // A placement equal to the current start and size is refused with status 1.
    if (placed.start == startOf(partition) && placed.sectors == partition.sectorCount) {
        return refused("the partition keeps its place and size");
    }
    // Built from placeAt's result; growTable carries --grow-table on to the plan.
    const Placement placement{placed.start, placed.sectors, placed.extStart, placed.extEnd, options.growTable};
    const std::optional<ResizePlan> plan = planResize(partition, placement);
    if (!plan) return refused("the placement cannot be carried out safely");
    // Gathered before the change is carried out, so "old" holds the figures as they were read.
    const PlacementReport report{target.partition.number, startOf(partition), partition.sectorCount, placed,
                                 plan->size(), bytesToMove(*plan), options.dryRun};
    if (!options.json) printPlacement(placed, *plan);
    // A dry run with --undo also says how large the undo file would be, worked out from the
    // sectors the plan writes.
    if (!options.json && options.dryRun && !requestedUndoFile().empty()) {
        std::printf("undo file %s: %llu bytes\n", requestedUndoFile().c_str(),
                    static_cast<unsigned long long>(undoLayoutOf(sectorsWrittenBy(*plan)).totalBytes));
    }
    if (!options.dryRun) {
        // Asked only after the plan has been printed, so the answer is given knowing what will
        // move.
        if (!changeConfirmed(options)) return refused("not confirmed; nothing was written");
        CommandReporter reporter = reporterFor(options, machine);
        if (const int status = carryOut(partition, placement, reporter); status != kExitDone) return status;
    }
    // With --json nothing else reaches standard output, and the document comes only after a dry
    // run or a completed change.
    if (options.json) writePlacementJson(report);
    return kExitDone;
}

// The sizes the menu's "+" and "-" reach: powers of two up to 128.
bool readClusterSize(const std::string& text, std::uint16_t& clusterSize) {
    // Accepts exactly "1", "2", "4" and so on up to "128"; "08" or "3" are rejected, and the loop
    // ends when the size reaches 256.
    for (std::uint16_t size = 1; size <= 128; size = static_cast<std::uint16_t>(size * 2)) {
        if (text == std::to_string(size)) {
            clusterSize = size;
            return true;
        }
    }
    return false;
}

void writeClusterSizeJson(unsigned number, const FatInfo& fat, std::uint16_t clusterSize, const NewFatLayout& layout,
                          bool dryRun) {
    JsonWriter json;
    json.beginObject();
    json.field("number", number);
    json.key("old");
    json.beginObject();
    json.field("width", unsigned{fat.fatBits});
    json.field("sectorsPerCluster", unsigned{fat.sectorsPerCluster});
    json.field("clusters", fat.clusterCount);
    json.endObject();
    json.key("new");
    json.beginObject();
    json.field("width", unsigned{layout.fatBits});
    json.field("sectorsPerCluster", unsigned{clusterSize});
    json.field("clusters", layout.clusters);
    json.field("fatSectors", layout.fatSize);
    json.endObject();
    // Emptied is true when the change was carried out, since a new, empty file system replaces the
    // old one.
    json.field("emptied", !dryRun);
    json.field("dryRun", dryRun);
    json.endObject();
    printJson(json);
}

int runClusterSize(const CommandOptions& options, CommandMachine& machine) {
    const std::vector<std::string>& arguments = machine.arguments;
    if (arguments.size() != 2) return usage("usage: tolvane cluster-size DISK PART SECTORS");
    std::size_t diskIndex = 0;
    std::string error;
    if (!chooseChangedDisk(machine, diskIndex, error)) return usage(error);
    std::uint16_t clusterSize = 0;
    if (!readClusterSize(arguments[1], clusterSize)) {
        return usage("\"" + arguments[1] + "\": a cluster size is 1, 2, 4, 8, 16, 32, 64 or 128 sectors");
    }
    // There is no question here: a change that empties the partition needs --yes, and only a dry
    // run goes without it.
    if (!options.dryRun && !options.yes) {
        return usage("the partition gets a new, empty file system: everything in it is lost; this needs --yes");
    }
    ChangeTarget target;
    if (const int status = findChangeTarget(options, machine, diskIndex, arguments[0], target); status != 0) {
        return status;
    }
    const Partition& partition = *target.partition.partition;
    // The type is checked before completeness, so a non-FAT partition gets the more direct reason.
    if (!clusterSizeChangeable(partition)) return refused("only a FAT12 or FAT16 partition's cluster size changes");
    const FatInfo* fat = completeFatInfo(partition);
    if (fat == nullptr) return refused("the partition's file system could not be read completely (tolvane check)");
    NewFatLayout layout;
    // A size below smallestClusterSize is refused here, as in the menu, before planNewFat is asked
    // to lay out the FATs.
    if (clusterSize < smallestClusterSize(*fat, partition.sectorCount) ||
        !planNewFat(*fat, partition.sectorCount, clusterSize, layout)) {
        return refused("clusters of " + arguments[1] + " sectors do not suit a partition of " +
                       std::to_string(partition.sectorCount) + " sectors");
    }
    if (!options.json) {
        std::printf("FAT%u, %u clusters of %u sectors, %u sectors a FAT; the partition is emptied\n",
                    unsigned{layout.fatBits}, layout.clusters, unsigned{clusterSize}, layout.fatSize);
    }
    // The figures of the old file system, before the change reads the disk again.
    const FatInfo before = *fat;
    if (!options.dryRun) {
        if (!openProgramLog()) return usage("the program directory cannot be used");
        CommandReporter reporter = reporterFor(options, machine);
        // The rebuild uses the layout planned above; the log is closed before the status is worked
        // out.
        const ChangeResult result = rebuildWithClusterSize(partition, clusterSize, layout, reporter);
        closeLog();
        if (const int status = exitStatusOf(result); status != kExitDone) return status;
    }
    // Written only for a dry run or after a rebuild that returned status 0.
    if (options.json) writeClusterSizeJson(target.partition.number, before, clusterSize, layout, options.dryRun);
    return kExitDone;
}

// What recover found and did, for --json.
struct RecoverReport {
    // The defaults describe the case where no journal is found.
    const char* found = "none";
    const char* done = "nothing";
    const JournalDiskCheck* change = nullptr;
};

void writeRecoverJson(const RecoverReport& report) {
    JsonWriter json;
    json.beginObject();
    json.field("found", report.found);
    // Change details appear only when the journal is bonded; the disk is left out when changedDisk
    // is empty.
    if (report.change != nullptr && report.change->bonded) {
        json.key("change");
        json.beginObject();
        json.field("description", report.change->bond.description);
        if (!report.change->changedDisk.empty()) json.field("disk", report.change->changedDisk);
        json.endObject();
    }
    json.field("done", report.done);
    json.endObject();
    printJson(json);
}

// Says what recover did: a line, or the JSON document; returns the status.
int recovered(const CommandOptions& options, RecoverReport& report, const char* done, const char* line, int status) {
    report.done = done;
    // With --json the document replaces the line; a null line prints nothing, since refused has
    // already said why on standard error.
    if (options.json) writeRecoverJson(report);
    else if (line != nullptr) std::printf("%s\n", line);
    return status;
}

int recoverJournal(const CommandOptions& options, CommandReporter& reporter) {
    const InterruptedChange change = findInterruptedChange();
    RecoverReport report;
    // Points into change, which lives until this function returns, so each writeRecoverJson call
    // made here can read it.
    report.change = &change.disks;
    switch (change.verdict) {
        case InterruptedVerdict::None:
            report.change = nullptr;
            return recovered(options, report, "nothing", "no interrupted change", kExitDone);
        case InterruptedVerdict::ReadOnlyRun:
            report.found = "unwritten";
            // A session that wrote nothing has its journal deleted without a question.
            discardReadOnlyJournal(reporter);
            return recovered(options, report, "deleted", "the interrupted session wrote nothing; its journal was deleted",
                             kExitDone);
        case InterruptedVerdict::OtherDisks:
            report.found = "other disks";
            // refused runs as an argument before recovered, so its reason is on standard error
            // before any JSON on standard output, and the status is 1.
            return recovered(options, report, "kept", nullptr,
                             refused(change.disks.markMissing
                                         ? "the disk the change was begun on is not attached (it lacks the change's "
                                           "mark)"
                                         : "the journal was not written for the disks attached; it is kept"));
        case InterruptedVerdict::Recoverable: break;
    }
    report.found = "change";
    // Standard output holds the JSON document alone.
    std::fprintf(options.json ? stderr : stdout, "interrupted change: %s, on drive %02Xh, %s\n",
                 change.disks.bond.description.c_str(), static_cast<unsigned>(change.disks.bond.drive),
                 change.disks.changedDisk.c_str());
    // Flushed so the description reaches the terminal before the question on standard error.
    std::fflush(stdout);
    if (!changeConfirmed(options)) {
        return recovered(options, report, "kept", nullptr, refused("not confirmed; the journal is kept"));
    }
    // --discard deletes the journal instead of resuming, leaving the disks as they stand.
    if (options.discard) {
        if (!deleteRescueFile(reporter)) {
            return recovered(options, report, "kept", nullptr, refused("the journal could not be deleted"));
        }
        return recovered(options, report, "discarded", "the journal was deleted; the change stays half-way",
                         kExitDone);
    }
    // Checked before resuming: a detected disk and the clock's memory are both needed to continue.
    switch (prepareResume()) {
        case ResumeVerdict::NoDisks:
            return recovered(options, report, "kept", nullptr, refused("no disk was detected; the journal is kept"));
        case ResumeVerdict::NoClock:
            return recovered(options, report, "kept", nullptr,
                             refused("the clock's memory, which holds where the change stopped, cannot be used; the "
                                     "journal is kept"));
        case ResumeVerdict::Ready: break;
    }
    const int status = exitStatusOf(resumeInterruptedChange(reporter));
    // "completed" only for status 0; a resume that stopped again reports the journal kept.
    return recovered(options, report, status == kExitDone ? "completed" : "kept", nullptr, status);
}

int runRecover(const CommandOptions& options, CommandMachine& machine) {
    if (!machine.arguments.empty()) return notADisk(machine.arguments.front());
    if (machine.disks.empty()) return usage("no disk given");
    // The same terminal rule as for changes, since recover may ask before writing.
    if (!options.yes && !(machine.inputTerminal && machine.errorTerminal)) {
        return usage("recover needs --yes without a terminal");
    }
    // Passed false, as a change that writes is.
    if (const int status = machine.start(false); status != 0) return status;
    if (!openProgramLog()) return usage("the program directory cannot be used");
    // Clears the model and run state without reading the layout; output goes to the log only.
    resetRunState();
    resetDiskModel();
    outputMode = LogOnly;
    CommandReporter reporter = reporterFor(options, machine);
    const int status = recoverJournal(options, reporter);
    closeLog();
    return status;
}

// Why an undo does not go ahead; nothing is written.
std::string undoRefusal(const UndoCheck& check, const UndoFile& file, const std::string& disk) {
    // Only DiskChanged and DiskUnreadable use the sector.
    const std::string sector = std::to_string(check.sector);
    switch (check.verdict) {
        case UndoVerdict::Ready: break;
        case UndoVerdict::Unfinished:
            return "the change saved in " + file.path + " never completed; nothing was written";
        case UndoVerdict::OtherDisk:
            return disk + " is not the disk " + file.path + " was made for (" + std::to_string(file.diskSectors) +
                   " sectors, " + file.diskPath + "); nothing was written";
        case UndoVerdict::FileDamaged: return file.path + " is damaged; nothing was written";
        case UndoVerdict::DiskChanged:
            return "sector " + sector + " of " + disk + " no longer holds what the change left: the disk was changed "
                   "since; nothing was written";
        case UndoVerdict::DiskUnreadable: return "sector " + sector + " of " + disk + " cannot be read; nothing was written";
    }
    // Ready gives an empty string; runUndo calls this only for the other verdicts.
    return "";
}

int readUndoFileOrRefuse(const std::string& path, UndoFile& file) {
    switch (readUndoFile(path, file)) {
        case UndoFileRead::Read: return kExitDone;
        // A file that cannot be opened is a usage error (2); a file that opens but is wrong is a
        // refusal (1).
        case UndoFileRead::CannotOpen: return usage("cannot open the undo file " + path);
        case UndoFileRead::NotAnUndoFile: return refused(path + " is not an undo file");
        case UndoFileRead::Damaged: return refused(path + " is damaged");
    }
    // Reached only by a result outside the cases above; it counts as a refusal.
    return kExitFound;
}

int runUndo(const CommandOptions& options, CommandMachine& machine) {
    // Exactly one disk: the one given with --disk, or the one runCommandLine added from the file.
    if (!options.undoFile || machine.disks.size() != 1) return usage("usage: tolvane undo FILE [--disk DISK] --yes");
    if (!machine.arguments.empty()) return notADisk(machine.arguments.front());
    if (!options.dryRun && !options.yes && !(machine.inputTerminal && machine.errorTerminal)) {
        return usage("an undo needs --yes without a terminal (or --dry-run to check it)");
    }
    UndoFile file;
    // The undo file is read before the machine starts, so a bad file is refused before anything is
    // started.
    if (const int status = readUndoFileOrRefuse(*options.undoFile, file); status != kExitDone) return status;
    if (const int status = machine.start(options.dryRun); status != 0) return status;
    // The same rule as for a change: a waiting journal refuses the undo before the disks are read.
    if (options.dryRun ? rescueFilePresent() : findInterruptedChange().verdict != InterruptedVerdict::None) {
        return refused("an interrupted change waits to be completed first (tolvane recover, or a start without "
                       "a verb)");
    }
    // Only an empty disk table stops the undo here; checkUndo then judges the first disk against
    // the file.
    readLayout();
    if (diskTable.empty()) return refused("the disk could not be read (tolvane check)");
    const std::string& disk = machine.disks.front().path;
    const UndoCheck check = checkUndo(file, *diskTable.front());
    if (check.verdict != UndoVerdict::Ready) return refused(undoRefusal(check, file, disk));
    std::printf("undo of %s: %u sectors written back to %s\n", file.path.c_str(), file.layout.imageSectors,
                disk.c_str());
    // A dry run ends after the check and the summary, before any question.
    if (options.dryRun) return kExitDone;
    if (!changeConfirmed(options)) return refused("not confirmed; nothing was written");
    if (!changeToProgramDirectory(dosProgramPath()) || !openLog(false)) {
        return usage("the program directory cannot be used");
    }
    // The surface scan is always off for an undo.
    CommandReporter reporter({options.quiet, false}, machine.errorTerminal);
    const ChangeResult result = carryOutUndo(file, *diskTable.front(), reporter);
    closeLog();
    return exitStatusOf(result);
}

bool givesUndo(const std::vector<char*>& rest) {
    for (const char* argument : rest) {
        const std::string_view text(argument);
        // Both "--undo FILE" and "--undo=FILE" count.
        if (text == "--undo" || text.starts_with("--undo=")) return true;
    }
    return false;
}

// A disk given by --disk or as a bare path.
bool givesADisk(const std::vector<char*>& rest) {
    // Starts at 2 to skip the program name and the verb; the value of an option that takes one is
    // skipped so it is not taken for a disk.
    for (std::size_t i = 2; i < rest.size(); ++i) {
        const std::string_view text(rest[i]);
        if (text == "--disk" || text.starts_with("--disk=") || namesDisk(text)) return true;
        if (takesValue(text)) ++i;
    }
    return false;
}

int runVerb(const CommandOptions& options, CommandMachine& machine) {
    if (options.verb == "undo") return runUndo(options, machine);
    if (options.verb == "recover") return runRecover(options, machine);
    if (options.verb == "cluster-size") return runClusterSize(options, machine);
    if (options.verb == "move" || options.verb == "resize") return runPlacement(options, machine);
    if (options.verb == "info") return runInfo(options, machine);
    if (options.verb == "check") return runCheck(options, machine);
    return usage("'" + options.verb + "' is not available on the command line yet");
}

}  // namespace

// An exact match, so "Info" or "info=" are no verbs.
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
    // Refused before anything starts, since only the three changes write an undo file.
    if (options.verb != "resize" && options.verb != "move" && options.verb != "cluster-size" && givesUndo(rest)) {
        return usage("--undo goes with a change: resize, move or cluster-size");
    }
    // The run works in the program directory: a relative name would be lost.
    if (options.undoFile) {
        std::string absolute;
        if (!absoluteFilePath(*options.undoFile, absolute, error)) return usage(error);
        options.undoFile = absolute;
    }
    // Without --disk the undo acts on the disk its file was made on.
    std::string recordedDisk;
    // The file is read here only to learn its disk; runUndo reads it again.
    if (options.verb == "undo" && options.undoFile && !givesADisk(rest)) {
        UndoFile file;
        if (const int status = readUndoFileOrRefuse(*options.undoFile, file); status != kExitDone) return status;
        recordedDisk = "--disk=" + file.diskPath;
        rest.push_back(recordedDisk.data());
    }
    // The lambda captures options by reference; it runs inside this call, while options still
    // lives.
    return runCommandMachine(static_cast<int>(rest.size()), rest.data(),
                             [&options](CommandMachine& machine) { return runVerb(options, machine); });
}
