/*
 * Tests the program's crash safety. Disk images are built from small layouts, each run is cut by
 * an injected fault (a reset after a given write, a torn write, a reset during recovery, SIGKILL,
 * or a simulated host power loss), and a second run is left to recover. ClassRun builds one
 * class's image, finds by bisection how many writes the uninterrupted run makes, and records that
 * run's result and duration. casesFor turns the count and the duration into cases, and
 * ClassRun::run plays each case from the original image. A case is intact when the recovered image
 * matches what its journal allows and the end checks pass; full campaigns also apply the tool
 * checks. runCrashCampaign gives each class its own seeded generator, and campaignTable sums the
 * tallies.
 */
#include "campaign/crash_campaign.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <iomanip>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "support/fixture_image.h"
#include "support/gpt_image.h"
#include "support/journal_files.h"
#include "support/program_run.h"
#include "support/resize_images.h"

namespace {

// The exit status the campaign expects from a run that an injected reset or power loss stopped;
// losesPowerAt and run compare against it.
constexpr int kPowerLost = 3;
// Written into the marker before every run; endFindings requires it back afterwards.
constexpr std::uint32_t kSavedMarker = 0x00A1B2C3;
// The counter's place is searched for in track 0 above the table.
constexpr std::size_t kTrackZeroBytes = 63 * 512;

// --- images --------------------------------------------------------------------------

// Images of tens of MiB are read and put back for every case: in one read,
// and by rewriting only the blocks a run changed.
std::string readImage(const std::string& path) {
    // O_CLOEXEC keeps the descriptor from being inherited by programs started later.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    struct stat info {};
    ::fstat(fd, &info);
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        // pread may return fewer bytes than asked, so the loop continues from where the last read
        // ended.
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // If the loop stopped early at the end of the file or on an error, the result holds only the
    // bytes actually read.
    bytes.resize(done);
    return bytes;
}

void restoreImage(const std::string& path, const std::string& wanted) {
    const std::string now = readImage(path);
    // When the sizes differ, no block-by-block comparison is possible, so the whole file is
    // written.
    if (now.size() != wanted.size()) {
        writeFile(path, wanted);
        return;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    constexpr std::size_t kBlock = 64 * 1024;
    // The image is walked in 64 KiB blocks, and the last block may be shorter. A 48 MiB image has
    // 768 blocks, and only those that differ are written.
    for (std::size_t at = 0; at < wanted.size(); at += kBlock) {
        const std::size_t length = std::min(kBlock, wanted.size() - at);
        if (now.compare(at, length, wanted, at, length) == 0) continue;
        // A short or failed write throws after closing the descriptor, so the next case never
        // starts from a half-restored image.
        if (::pwrite(fd, wanted.data() + at, length, static_cast<off_t>(at)) != static_cast<ssize_t>(length)) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path);
        }
    }
    ::close(fd);
}

// --- the classes -------------------------------------------------------------------

struct ScenarioClass {
    const char* name;
    std::string layout;
    std::string keys;              // the whole uninterrupted run, piped
    const char* rebuilt = nullptr;  // a partition the change builds anew: no files to find afterwards
    // A GUID-table disk, made by sfdisk rather than from the layout: the
    // short campaign also cuts after each of the run's last writes, which
    // rewrite the table.
    bool gpt = false;
    // The number of final writes that are each cut one by one, in the short campaign only. With
    // 300 writes and 48 here, the extra cuts fall at writes 253 through 300.
    std::uint64_t lastWritesCut = 0;
};

const std::string kFiles = "dir p /SUB\nfile p /SUB/A.TXT 300K\nfile p /B.TXT 1M\ndelete p /SUB/A.TXT\n"
                           "file p /SUB/C.TXT 700K\n";

// Two free cylinders below the FAT32 partition and about 12 MB above it.
const std::string kFat32 = "disk 48M geometry=16/63 table=chs\nprimary p 0B 34M fat=32 cluster=1 gap=2c\n" + kFiles;

const std::string kFat16Small =
    "disk 40M geometry=16/63 table=chs\nprimary p 06 8M fat=16 cluster=1\n"
    "dir p /SUB\nfile p /SUB/A.TXT 300K\nfile p /B.TXT 600K\ndelete p /SUB/A.TXT\nfile p /SUB/C.TXT 400K\n";

const std::string kFat12Small =
    "disk 40M geometry=16/63 table=chs\nprimary p 01 1500K fat=12 cluster=1\n"
    "dir p /SUB\nfile p /SUB/A.TXT 100K\nfile p /B.TXT 300K\ndelete p /SUB/A.TXT\nfile p /SUB/C.TXT 400K\n";

// Files past a large hole, a directory among them: a shrink to the smallest
// size relocates them below the new end.
const std::string kFat16Spread =
    "disk 16M geometry=16/63 table=chs\nprimary p 06 6M fat=16 cluster=1\n"
    "file p /HOLE.BIN 3M\ndir p /SUB\nfile p /SUB/A.TXT 200K\nfile p /SUB/B.TXT 100K\nfile p /TAIL.TXT 2200K\n"
    "delete p /HOLE.BIN\n";

// The FAT32 counterpart of kFat16Spread. Deleting the 33M file leaves free space below the
// directory and files created after it.
const std::string kFat32Spread =
    "disk 48M geometry=16/63 table=chs\nprimary p 0B 36M fat=32 cluster=1\n"
    "file p /HOLE.BIN 33M\ndir p /SUB\nfile p /SUB/A.TXT 200K\nfile p /TAIL.TXT 300K\ndelete p /HOLE.BIN\n";

// About 4 MiB free above: grown to the end, its FATs take over the root
// directory, a directory and the files after them, which move; the rest
// stays where it lies.
const std::string kFat32FewMiB =
    "disk 40M geometry=16/63 table=chs\nprimary p 0B 36M fat=32 cluster=1\n"
    "dir p /SUB\nfile p /SUB/A.TXT 20K\nfile p /B.TXT 30K\ndelete p /SUB/A.TXT\nfile p /SUB/C.TXT 40K\n"
    "file p /TAIL.TXT 400K\n";

// Menu order: boot 1, ext 2, data 3, small 4.
const std::string kLogicals =
    "disk 40M geometry=16/63 table=chs\nprimary boot 06 8M fat=16 cluster=1\nextended ext 05 16M gap=2c\n"
    "logical data 06 4M fat=16 cluster=1\nlogical small 01 1M fat=12 cluster=1\n"
    "file boot /BOOT.TXT 200K\ndir data /WORK\nfile data /WORK/D.TXT 300K\nfile data /E.TXT 20K\n"
    "file small /S.TXT 100K\n";

// Used by the cluster-size class, which names p as rebuilt. So p's GONE.TXT is not looked for
// afterwards, while keep's files are.
const std::string kTwoFat16 =
    "disk 40M geometry=16/63 table=chs\nprimary p 06 8M fat=16 cluster=1\nprimary keep 06 8M fat=16 cluster=2\n"
    "file p /GONE.TXT 100K\nfile keep /K.TXT 300K\ndir keep /DIR\nfile keep /DIR/L.TXT 40K\n";

// As today's tools lay a disk out: MiB units.
const std::string kAligned =
    "disk 64M table=lba\nprimary big 06 16M fat=16 cluster=1\nextended ext 0F 32M gap=4M\n"
    "logical data 0E 8M fat=16 cluster=2\nlogical small 01 2M fat=12 cluster=1 gap=2M\n"
    "dir big /SUB\nfile big /SUB/A.TXT 300K\nfile big /B.TXT 1M\ndelete big /SUB/A.TXT\nfile big /SUB/C.TXT 700K\n"
    "file data /D.TXT 300K\nfile small /S.TXT 100K\n";

// After the editor: no surface test, a key after "Ready", Exit, a key at
// the restart notice.
std::string menuKeys(char operation, char partition, const std::string& editor) {
    // For example, menuKeys('1', '1', editor) gives a space, "1", "1" and Enter, then the editor's
    // keys, then the fixed tail.
    return std::string(" ") + operation + partition + "\r" + editor + "n 4  ";
}

// An ESP whose neighbour was moved up, 8 MiB after it; the run grows the
// ESP up to the neighbour.
void buildGptDisk(const std::string& path) {
    buildGptImage(path, 64, {{kEspType, 40, "EFI system partition", 32, 600000, 0},
                             {kLinuxType, 4, "neighbour", 0, 0, 8}});
}

// A new vector on each call. runCrashCampaign derives each class's seed from its position here, so
// reordering the entries changes every class's cases.
std::vector<ScenarioClass> scenarioClasses() {
    using namespace std::string_literals;
    // The s suffix makes each editor string a std::string that keeps its embedded NUL; as a C
    // string, "\t\0M\ry" would end after the tab.
    return {
        {"fat32-up-one-cylinder", kFat32, menuKeys('1', '1', "\t\0M\ry"s)},
        {"fat32-down-one-cylinder", kFat32, menuKeys('1', '1', "\t\0K\ry"s)},
        {"fat16-shrunk-into-fat12", kFat16Small, menuKeys('1', '1', "\0G\ry"s)},
        {"fat12-grown-into-fat16", kFat12Small, menuKeys('1', '1', "\0O\ry"s)},
        {"fat32-grown", kFat32, menuKeys('1', '1', "\0O\ry"s)},
        {"fat32-shrunk", kFat32, menuKeys('1', '1', "\0G\ry"s)},
        {"fat16-spread-shrunk-relocating", kFat16Spread, menuKeys('1', '1', "\0G\ry"s)},
        {"fat32-spread-shrunk-relocating", kFat32Spread, menuKeys('1', '1', "\0G\ry"s)},
        {"fat32-grown-by-a-few-mib-renumbering", kFat32FewMiB, menuKeys('1', '1', "\0O\ry"s)},
        {"logical-moved-with-its-record", kLogicals, menuKeys('1', '4', "\t\0M\ry"s)},
        {"extended-start-below-first-record", kLogicals, menuKeys('1', '3', "\t\0K\ry"s)},
        // Operation 2: yes, no size, one size up, Enter, confirm, no
        // surface test, keys for the prompts after it.
        {"cluster-size-change", kTwoFat16, " 21\ry\n+\ryn    4  ", "p"},
        {"move-by-one-mib", kAligned, menuKeys('1', '1', "\t\0M\ry"s)},
        {"gpt-esp-grown-to-its-moved-neighbour", "", menuKeys('1', '1', "\0O\ry"s), nullptr, true, 48},
    };
}

// --- what a class's image must hold ------------------------------------------------

struct Content {
    // Matched against TablePartition::number in the table that sfdisk reads back.
    unsigned tableNumber;
    std::string name;
    std::map<std::string, std::size_t> files;
};

// sfdisk's numbering: primary and extended slots 1-4 in line order, logical
// partitions from 5 in chain order.
std::vector<Content> contentsOf(const std::string& layout) {
    const auto files = filesOf(layout);
    std::vector<Content> contents;
    // Primary and extended slots count from 1, logical ones from 5, so the first logical partition
    // gets ++logical == 5.
    unsigned slot = 0, logical = 4;
    std::istringstream lines(layout);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind, name;
        words >> kind >> name;
        if (kind != "primary" && kind != "extended" && kind != "logical") continue;
        // For kLogicals: boot gets 1, ext 2, data 5 and small 6.
        const unsigned number = kind == "logical" ? ++logical : ++slot;
        // Only lines with a file system give a Content. An extended partition still uses up its
        // number but is not checked.
        if (line.find(" fat=") == std::string::npos) continue;
        const auto found = files.find(name);
        // A FAT partition without files gets an empty map, so it is still checked with fsck but
        // has no files to compare.
        contents.push_back({number, name, found == files.end() ? std::map<std::string, std::size_t>{} : found->second});
    }
    return contents;
}

// The same for a GUID-table disk: both copies of the table sound to sgdisk
// and sfdisk, the ESP's file system clean and its file as it was.
std::string gptFindings(const std::string& imagePath, const std::string& keep) {
    const std::string problems = gptProblems(imagePath);
    if (!problems.empty()) return problems;
    const GptDump dump = dumpGpt(imagePath);
    // The GUID-table class has exactly two partitions; row 0 is the ESP.
    if (dump.rows.size() != 2) return "the table does not hold its two partitions";
    const ToolRun fsck = checkFatFileSystem(imagePath, dump.rows[0].start, dump.rows[0].sectors);
    if (fsck.exitStatus != 0) return "fsck.fat -n on the ESP: " + fsck.output + fsck.errors;
    try {
        // keep is the file as the constructor read it from the freshly built image, before any
        // run.
        if (readFatFile(imagePath, dump.rows[0].start, "/KEEP.BIN") != keep) return "ESP:/KEEP.BIN differs";
    } catch (const std::exception& error) {
        return std::string("ESP:/KEEP.BIN: ") + error.what();
    }
    return "";
}

// What the independent tools say about an image; empty when all is well.
std::string toolFindings(const std::string& imagePath, const std::vector<Content>& contents, const char* rebuilt) {
    // The table as a whole is verified first; a failure there is returned without checking any
    // partition.
    const ToolRun verify = runTool({"sfdisk", "--verify", imagePath});
    if (verify.exitStatus != 0) return "sfdisk --verify: " + verify.output + verify.errors;
    const std::vector<TablePartition> table = readPartitionTable(imagePath);
    for (const Content& content : contents) {
        const auto entry = std::find_if(table.begin(), table.end(),
                                        [&](const TablePartition& p) { return p.number == content.tableNumber; });
        if (entry == table.end()) return "partition " + content.name + " is missing from the table";
        const ToolRun fsck = checkFatFileSystem(imagePath, entry->start, entry->sectors);
        if (fsck.exitStatus != 0) return "fsck.fat -n on " + content.name + ": " + fsck.output + fsck.errors;
        // A rebuilt partition still has to pass fsck; only its file comparisons are skipped.
        if (rebuilt != nullptr && content.name == rebuilt) continue;
        for (const auto& [path, size] : content.files) {
            try {
                // The expected bytes are regenerated from the path and the size the layout gave
                // the file.
                if (readFatFile(imagePath, entry->start, path) != fixtureFileContent(path, size)) {
                    return content.name + ":" + path + " differs";
                }
            } catch (const std::exception& error) {
                return content.name + ":" + path + ": " + error.what();
            }
        }
    }
    return "";
}

// --- the cases ---------------------------------------------------------------------

enum class CutKind { AfterWrite, Torn, SecondReset, Kill, HostPowerLoss, OrderedHostPowerLoss };

const char* kindName(CutKind kind) {
    switch (kind) {
        case CutKind::AfterWrite: return "reset-after-writes";
        case CutKind::Torn: return "reset-torn";
        case CutKind::SecondReset: return "reset during recovery";
        case CutKind::Kill: return "SIGKILL";
        case CutKind::HostPowerLoss: return "host power loss (durable)";
        case CutKind::OrderedHostPowerLoss: return "host power loss (ordered)";
    }
    return "";
}

// Built as aggregates, {kind, write} or {kind, write, secondWrite}. A zero field is left out of
// describe.
struct CrashCase {
    CutKind kind;
    std::uint64_t write = 0;        // the cut write of the first run
    std::uint64_t secondWrite = 0;  // the cut write of the recovery
    // Non-zero only for Kill cases, drawn by casesFor.
    std::chrono::microseconds killAfter{0};
    // Power-loss cases draw a seed from 1 to 1000000, so a real seed is never 0 and is always
    // printed.
    std::uint64_t seed = 0;

    std::string describe() const {
        std::ostringstream text;
        text << kindName(kind);
        if (write != 0) text << " at write " << write;
        if (secondWrite != 0) text << ", recovery cut at write " << secondWrite;
        if (killAfter.count() != 0) text << " after " << killAfter.count() << " us";
        if (seed != 0) text << " (seed " << seed << ")";
        return text.str();
    }
};

// `count` values spread evenly over [low, high], each once.
std::vector<std::uint64_t> spread(std::uint64_t count, std::uint64_t low, std::uint64_t high) {
    std::vector<std::uint64_t> values;
    if (high < low || count == 0) return values;
    const std::uint64_t span = high - low;
    for (std::uint64_t i = 0; i < count; ++i) {
        // With count 4 over [1, 10], span 9 gives 1, 4, 7 and 10. A count of 1 gives the middle, 1
        // + 9/2 = 5.
        const std::uint64_t value = count == 1 ? low + span / 2 : low + span * i / (count - 1);
        // The values never decrease, so comparing with the last one removes every repeat. Five
        // values over [1, 3] compute 1, 1, 2, 2, 3 and keep 1, 2, 3.
        if (values.empty() || values.back() != value) values.push_back(value);
    }
    return values;
}

// original is the image before any run, and every case starts from it. writes and duration size
// the cuts and the kill moments.
struct Reference {
    std::string original;
    std::string image;    // after the uninterrupted run
    std::uint64_t writes = 0;
    std::chrono::microseconds duration{0};
};

struct CaseCounts {
    // secondCuts is the number of recovery cuts for each of the firstCuts first-run cuts.
    std::uint64_t afterWrite, torn, firstCuts, secondCuts, kills, hostPowerLosses;
};

// These cases keep the kind OrderedHostPowerLoss, which run does not treat as durable, so the
// program runs without --durable.
std::vector<CrashCase> orderedPowerLosses(const Reference& reference, int count, std::mt19937_64& random) {
    std::vector<CrashCase> cases;
    // reference.writes is at least 1 here, because makeReference throws when the run writes
    // nothing.
    std::uniform_int_distribution<std::uint64_t> write(1, reference.writes);
    for (int i = 0; i < count; ++i) {
        CrashCase c{CutKind::OrderedHostPowerLoss, write(random)};
        c.seed = random() % 1000000 + 1;
        cases.push_back(c);
    }
    return cases;
}

std::vector<CrashCase> casesFor(const Reference& reference, CampaignSize size, std::uint64_t lastWritesCut,
                                std::mt19937_64& random) {
    const std::uint64_t writes = reference.writes;
    // In the full campaign, spread over [1, writes] cuts every write once, both as a plain reset
    // and as a torn write. The short one makes 4 + 2 + 2×2 + 2 + 2 = 14 cases before the
    // last-write cuts.
    const CaseCounts counts = size == CampaignSize::Full ? CaseCounts{writes, writes, 10, 8, 50, 40}
                                                         : CaseCounts{4, 2, 2, 2, 2, 2};
    std::vector<CrashCase> cases;
    for (std::uint64_t n : spread(counts.afterWrite, 1, writes)) cases.push_back({CutKind::AfterWrite, n});
    // For example, with 300 writes and lastWritesCut 48, n runs from 253 to 300. With at most 48
    // writes it starts at 1. A zero lastWritesCut adds nothing.
    for (std::uint64_t n = writes > lastWritesCut ? writes - lastWritesCut + 1 : 1; lastWritesCut != 0 && n <= writes; ++n) {
        cases.push_back({CutKind::AfterWrite, n});
    }
    for (std::uint64_t n : spread(counts.torn, 1, writes)) cases.push_back({CutKind::Torn, n});
    for (std::uint64_t n : spread(counts.firstCuts, 1, writes)) {
        // The recovery writes about what was left, and a few more.
        for (std::uint64_t m : spread(counts.secondCuts, 1, writes - n + 4)) {
            cases.push_back({CutKind::SecondReset, n, m});
        }
    }
    // From just after the start to a little past the run's end.
    const auto longest = reference.duration.count() * 6 / 5 + 1;
    // A 5000 us reference run gives moments from 1 to 6001 us, so some kills land after the run
    // has already ended.
    std::uniform_int_distribution<std::int64_t> moment(1, longest);
    for (std::uint64_t i = 0; i < counts.kills; ++i) {
        CrashCase c{CutKind::Kill};
        c.killAfter = std::chrono::microseconds(moment(random));
        cases.push_back(c);
    }
    std::uniform_int_distribution<std::uint64_t> write(1, writes);
    for (std::uint64_t i = 0; i < counts.hostPowerLosses; ++i) {
        CrashCase c{CutKind::HostPowerLoss, write(random)};
        c.seed = random() % 1000000 + 1;
        cases.push_back(c);
    }
    return cases;
}

// --- running the program -----------------------------------------------------------

class ClassRun {
public:
    // image_ is initialised from work_, so work_ has to stay declared before image_. A GUID-table
    // class has an empty layout, so contents_ is empty and keep_ holds its ESP file instead.
    ClassRun(const ScenarioClass& scenario, CampaignSize size)
        : scenario_(scenario), size_(size), contents_(contentsOf(scenario.layout)), image_(work_.file("disk.img")) {
        if (scenario.gpt) {
            buildGptDisk(image_);
            keep_ = readFatFile(image_, dumpGpt(image_).rows[0].start, "/KEEP.BIN");
        } else {
            buildImage(scenario.layout, image_);
        }
        // The freshly built image becomes the starting point that startOver restores before every
        // run.
        reference_.original = readImage(image_);
    }

    // The uninterrupted run: its result, its writes and how long it takes.
    void makeReference() {
        // Doubles high until a reset at write high no longer fires, then bisects. low is always a
        // write the run reaches, and high one it does not. With 70 writes: 32 and 64 fire, 128
        // does not, and bisection ends at low 70.
        std::uint64_t high = 32;
        while (losesPowerAt(high)) high *= 2;
        std::uint64_t low = 0;  // the power is lost at write `low`, not at `high`
        while (high - low > 1) {
            const std::uint64_t middle = (low + high) / 2;
            (losesPowerAt(middle) ? low : high) = middle;
        }
        reference_.writes = low;
        // No write means there is nothing to cut, and the uniform distributions would have an
        // empty range.
        if (low == 0) throw std::runtime_error(std::string(scenario_.name) + ": the run writes nothing");
        TemporaryDirectory directory;
        startOver(directory);
        const auto started = std::chrono::steady_clock::now();
        // Timed from just before the uninterrupted run to just after it; the measured time bounds
        // the kill moments.
        const ProgramRun run = runProgram(invocation(directory, scenario_.keys, "", false));
        reference_.duration =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
        if (run.exitStatus != 0 || plainText(run.output).find("Ready.") == std::string::npos) {
            throw std::runtime_error(std::string(scenario_.name) + ": the uninterrupted run failed: " + run.errors +
                                     plainText(run.output));
        }
        reference_.image = readImage(image_);
        // An unchanged image would make the journal-based comparisons in run trivially true.
        if (reference_.image == reference_.original) {
            throw std::runtime_error(std::string(scenario_.name) + ": the uninterrupted run changed nothing");
        }
        checkEnd(directory, "the uninterrupted run");
        const std::string findings = findingsOf(image_, scenario_.rebuilt);
        if (!findings.empty()) throw std::runtime_error(std::string(scenario_.name) + ": " + findings);
        // The original image is written to a separate file and checked with nothing excluded, so
        // every file of every partition must be there before any run.
        if (!findingsOf(writeAndName(reference_.original), nullptr).empty()) {
            throw std::runtime_error(std::string(scenario_.name) + ": the fixture itself is not clean");
        }
    }

    const Reference& reference() const { return reference_; }

    // Empty when the case ended intact, else what was wrong.
    std::string run(const CrashCase& c) {
        TemporaryDirectory directory;
        startOver(directory);
        // Only HostPowerLoss passes --durable, for both the cut run and the final recovery.
        const bool durable = c.kind == CutKind::HostPowerLoss;
        ProgramInvocation first = invocation(directory, scenario_.keys, firstFaults(c), durable);
        first.killAfter = c.killAfter;
        const ProgramRun cut = runProgram(first);
        // A kill may land after the run has already ended, so a normal exit counts the same as
        // signal 9. Every other kind must stop with kPowerLost.
        if (c.kind == CutKind::Kill ? !(cut.signal == 9 || cut.exitStatus == 0) : cut.exitStatus != kPowerLost) {
            return "the cut run ended with status " + std::to_string(cut.exitStatus) + ", signal " +
                   std::to_string(cut.signal) + ": " + cut.errors;
        }
        // Read right after the cut; this decides which images the recovery may lead to.
        const bool journalComplete = journalIsComplete(directory);
        if (c.kind == CutKind::SecondReset) {
            // The recovery's cut may fall past its last write, so finishing with status 0 is
            // accepted too.
            const ProgramRun second = runProgram(
                invocation(directory, kRecoveryKeys, "reset-after-writes=" + std::to_string(c.secondWrite), false));
            if (second.exitStatus != kPowerLost && second.exitStatus != 0) {
                return "the cut recovery ended with status " + std::to_string(second.exitStatus) + ": " + second.errors;
            }
        }
        const ProgramRun recovery = runProgram(invocation(directory, kRecoveryKeys, "", durable));
        if (recovery.exitStatus != 0) {
            return "the recovery ended with status " + std::to_string(recovery.exitStatus) + ": " + recovery.errors;
        }
        const std::string now = readImage(image_);
        // A complete journal must be carried through to exactly the uninterrupted result. Without
        // one, either the original or that result is accepted.
        if (journalComplete && now != reference_.image) return "the image differs from the uninterrupted run's";
        if (!journalComplete && now != reference_.image && now != reference_.original) {
            return "the journal never completed, yet the image was changed";
        }
        std::string findings = endFindings(directory, now);
        if (findings.empty() && size_ == CampaignSize::Full) {
            // The rebuilt partition is skipped only when the image equals the result. A
            // rolled-back image must still hold all the original files.
            findings = findingsOf(image_, now == reference_.image ? scenario_.rebuilt : nullptr);
        }
        return findings;
    }

private:
    std::string findingsOf(const std::string& path, const char* rebuilt) const {
        return scenario_.gpt ? gptFindings(path, keep_) : toolFindings(path, contents_, rebuilt);
    }

    // Every run starts from the original bytes and the saved marker, in the directory given for
    // that run.
    void startOver(const TemporaryDirectory& directory) {
        restoreImage(image_, reference_.original);
        setNvramMarker(directory.path(), kSavedMarker);
    }

    ProgramInvocation invocation(const TemporaryDirectory& directory, const std::string& keys,
                                 const std::string& faults, bool durable) const {
        ProgramInvocation invocation;
        invocation.arguments = {"--dir=" + directory.path(), "--disk=" + image_, "/textmode"};
        if (durable) invocation.arguments.push_back("--durable");
        invocation.input = keys;
        // The faults variable is set only when there are faults, so reference runs and kill cases
        // run without it.
        if (!faults.empty()) invocation.environment["TOLVANE_FAULTS"] = faults;
        return invocation;
    }

    // Kill gets no fault, because its cut comes from killAfter. The first run of a SecondReset
    // case is cut just like an AfterWrite case.
    static std::string firstFaults(const CrashCase& c) {
        switch (c.kind) {
            case CutKind::AfterWrite:
            case CutKind::SecondReset: return "reset-after-writes=" + std::to_string(c.write);
            case CutKind::Torn: return "reset-torn=" + std::to_string(c.write);
            case CutKind::HostPowerLoss:
            case CutKind::OrderedHostPowerLoss:
                return "power-loss=" + std::to_string(c.write) + ";seed=" + std::to_string(c.seed);
            case CutKind::Kill: return "";
        }
        return "";
    }

    // True when the reset at the given write fired, which means the run made at least that many
    // writes.
    bool losesPowerAt(std::uint64_t write) {
        TemporaryDirectory directory;
        startOver(directory);
        const std::string faults = "reset-after-writes=" + std::to_string(write);
        return runProgram(invocation(directory, scenario_.keys, faults, false)).exitStatus == kPowerLost;
    }

    // A rescue.dat whose first byte is '{' counts as complete. A missing file or any other content
    // counts as incomplete.
    static bool journalIsComplete(const TemporaryDirectory& directory) {
        const std::string path = directory.file("rescue.dat");
        return fileExists(path) && readFile(path).starts_with("{");
    }

    // The marker given back, no journal left to complete, the counter's
    // track as it was.
    std::string endFindings(const TemporaryDirectory& directory, const std::string& now) const {
        // The checks run in order: a complete journal left over, then the marker, then track 0.
        // The first failure found is the one reported.
        if (journalIsComplete(directory)) return "a complete journal is left";
        const std::uint32_t marker = nvramMarker(directory.path());
        if (marker != kSavedMarker) {
            char text[64];
            // %06X prints both values as six hex digits for the message.
            std::snprintf(text, sizeof text, "the marker is %06X, not %06X", marker, kSavedMarker);
            return text;
        }
        if (!trackZeroAsItWas(now)) return "track 0 (the counter's place) is not as it was";
        return "";
    }

    // A GUID table's header and array lie in track 0 and change: only the
    // rest, and the header sector's bytes after the header, must be as they
    // were.
    bool trackZeroAsItWas(const std::string& now) const {
        const std::string& was = reference_.original;
        const auto same = [&](std::size_t from, std::size_t end) { return now.compare(from, end - from, was, from, end - from) == 0; };
        // Without a GUID table, bytes 512 up to 63 sectors must match, which leaves out sector 0
        // and its partition table.
        if (!scenario_.gpt) return same(512, kTrackZeroBytes);
        // Sector 1 is compared only past the 92-byte header, and sectors 2 to 33 are left out for
        // the entry array. Everything from sector 34 up to 63 sectors must match.
        return same(512 + 92, 1024) && same(34 * 512, kTrackZeroBytes);
    }

    void checkEnd(const TemporaryDirectory& directory, const std::string& what) const {
        const std::string findings = endFindings(directory, readImage(image_));
        if (!findings.empty()) throw std::runtime_error(std::string(scenario_.name) + ", " + what + ": " + findings);
    }

    // Each call overwrites check.img in the class's work directory.
    std::string writeAndName(const std::string& contents) {
        const std::string path = work_.file("check.img");
        writeFile(path, contents);
        return path;
    }

    // A reference into the vector returned by scenarioClasses. runCrashCampaign's range-for keeps
    // that vector alive for as long as runClass uses the run.
    const ScenarioClass& scenario_;
    CampaignSize size_;
    std::vector<Content> contents_;
    TemporaryDirectory work_;
    std::string image_;
    Reference reference_;
    std::string keep_;  // a GUID-table class's ESP file
};

// Only the first five failure lines are kept in the tally; the progress stream gets every one.
constexpr std::size_t kFailuresKept = 5;

ClassTally runClass(const ScenarioClass& scenario, const CampaignSettings& settings, std::mt19937_64& random) {
    ClassRun run(scenario, settings.size);
    run.makeReference();
    ClassTally tally{scenario.name, 0, 0, {}};
    // The full campaign already cuts every write, so the extra last-write cuts apply only to the
    // short one.
    const std::uint64_t lastCut = settings.size == CampaignSize::Full ? 0 : scenario.lastWritesCut;
    for (const CrashCase& c : casesFor(run.reference(), settings.size, lastCut, random)) {
        const std::string failure = run.run(c);
        ++tally.cases;
        if (failure.empty()) {
            ++tally.intact;
            continue;
        }
        const std::string line = scenario.name + std::string(": ") + c.describe() + ": " + failure;
        if (tally.failures.size() < kFailuresKept) tally.failures.push_back(line);
        if (settings.progress != nullptr) *settings.progress << "FAILED " << line << std::endl;
    }
    // Ordered cases are counted only in their own fields. Their failures are not recorded, and
    // main's exit status ignores them.
    for (const CrashCase& c : orderedPowerLosses(run.reference(), settings.orderedPowerLosses, random)) {
        ++tally.orderedCases;
        if (run.run(c).empty()) ++tally.orderedIntact;
    }
    if (settings.progress != nullptr) {
        *settings.progress << scenario.name << ": " << tally.intact << " of " << tally.cases << " intact ("
                           << run.reference().writes << " writes uninterrupted)" << std::endl;
    }
    return tally;
}

}  // namespace

void preferMemoryScratch() {
    struct stat info {};
    // An existing TMPDIR is left alone. TMPDIR is set only when /dev/shm is a directory that can
    // be written.
    if (std::getenv("TMPDIR") != nullptr || ::stat("/dev/shm", &info) != 0 || !S_ISDIR(info.st_mode)) return;
    if (::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
}

// Listed in the order runCrashCampaign visits the classes.
std::vector<std::string> campaignClassNames() {
    std::vector<std::string> names;
    for (const ScenarioClass& scenario : scenarioClasses()) names.push_back(scenario.name);
    return names;
}

std::vector<ClassTally> runCrashCampaign(const CampaignSettings& settings) {
    std::vector<ClassTally> tallies;
    std::uint64_t index = 0;
    for (const ScenarioClass& scenario : scenarioClasses()) {
        // The index advances before the --class filter, so a class keeps the same position-based
        // seed whether it runs alone or with the others. With seed 7, the third class gets
        // 7×1000003 + 3 = 7000024.
        ++index;
        if (!settings.onlyClass.empty() && settings.onlyClass != scenario.name) continue;
        // Each class draws from its own sequence, so one class alone repeats
        // its cases from the whole campaign.
        std::mt19937_64 random(settings.seed * 1000003 + index);
        tallies.push_back(runClass(scenario, settings, random));
    }
    return tallies;
}

std::string campaignTable(const std::vector<ClassTally>& tallies) {
    std::ostringstream table;
    // Markdown table header; a final "all" row sums the columns.
    table << "| class | cases | intact |\n|---|---:|---:|\n";
    int cases = 0, intact = 0;
    for (const ClassTally& tally : tallies) {
        table << "| " << tally.name << " | " << tally.cases << " | " << tally.intact << " |\n";
        cases += tally.cases;
        intact += tally.intact;
    }
    table << "| all | " << cases << " | " << intact << " |\n";
    int ordered = 0, orderedIntact = 0;
    for (const ClassTally& tally : tallies) {
        ordered += tally.orderedCases;
        orderedIntact += tally.orderedIntact;
    }
    // The ordered table appears only when at least one ordered case ran.
    if (ordered > 0) {
        table << "\nThe ordered mode under the same host power losses (not claimed to survive them):\n\n"
              << "| class | cases | intact |\n|---|---:|---:|\n";
        for (const ClassTally& tally : tallies) {
            table << "| " << tally.name << " | " << tally.orderedCases << " | " << tally.orderedIntact << " |\n";
        }
        table << "| all | " << ordered << " | " << orderedIntact << " |\n";
    }
    return table.str();
}
