/*
 * Runs external tools as child processes, builds fixture disk images with the make-image script,
 * and reads images back through mtools, fsck.fat, sfdisk or direct sector reads. runTool is the
 * path every tool call takes. It feeds the child its input from a scratch file and collects
 * standard output and errors into files. It reads those files back once the child has exited.
 * buildImage parses the script's output, one line per partition, into a FixtureImage.
 * FixtureImageTest skips its tests when the script reports missing tools.
 */
#include "support/fixture_image.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// The builder script is found in the tests directory under the source directory the build defines.
const std::string kBuilder = std::string(TOLVANE_SOURCE_DIR) + "/tests/fixtures/make-image";

// Output goes through files rather than pipes, so a chatty tool cannot
// block on a full pipe while we wait for it.
int openOrThrow(const std::string& path, int flags) {
    // O_CLOEXEC keeps each descriptor out of other children; the child's dup2 copies onto 0-2 do
    // not carry the flag.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    return fd;
}

[[noreturn]] void execTool(const std::vector<std::string>& arguments, int in, int out, int err) {
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The sbin directories are appended so tools installed there are found, with /usr/bin:/bin as
    // the base when PATH is unset. LC_ALL=C keeps tool output unlocalized for parsing.
    const char* path = std::getenv("PATH");
    const std::string searchPath = std::string(path != nullptr ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
    ::setenv("PATH", searchPath.c_str(), 1);
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    ::setenv("LC_ALL", "C", 1);
    // execvp needs a null-terminated argv. If exec fails, the child exits with 127, the status
    // missingFixtureTools checks for.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

// Like std::stoul, this skips leading spaces and throws on text with no number. readPartitionTable
// relies on the space skipping for "start=  73728".
std::uint32_t parseNumber(const std::string& text, int base = 10) {
    return static_cast<std::uint32_t>(std::stoul(text, nullptr, base));
}

}  // namespace

ToolRun runTool(const std::vector<std::string>& arguments, const std::string& input) {
    // The scratch directory holds the tool's input, output and error files.
    TemporaryDirectory scratch;
    writeFile(scratch.file("in"), input);
    const int in = openOrThrow(scratch.file("in"), O_RDONLY);
    const int out = openOrThrow(scratch.file("out"), O_WRONLY | O_CREAT | O_TRUNC);
    const int err = openOrThrow(scratch.file("err"), O_WRONLY | O_CREAT | O_TRUNC);
    const pid_t child = ::fork();
    // The child never returns from execTool.
    if (child == 0) execTool(arguments, in, out, err);
    ::close(in);
    ::close(out);
    ::close(err);
    // The parent closes its copies before checking fork's result, so a failed fork leaves no
    // descriptor open.
    if (child < 0) throw std::runtime_error("fork failed");
    int status = 0;
    ::waitpid(child, &status, 0);
    ToolRun run;
    // A child killed by a signal reports -1.
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The files are read after waitpid, when the child can no longer write to them.
    run.output = readFile(scratch.file("out"));
    run.errors = readFile(scratch.file("err"));
    return run;
}

const FixturePartition& FixtureImage::partition(const std::string& name) const {
    for (const FixturePartition& candidate : partitions) {
        // The first partition with the name is returned.
        if (candidate.name == name) return candidate;
    }
    throw std::runtime_error("the image has no partition named " + name);
}

FixtureImage buildImage(const std::string& description, const std::string& path) {
    // The description reaches the script on standard input. Its output has seven
    // whitespace-separated fields per partition: name, kind, hex type, start, sectors, FAT bits
    // and table.
    const ToolRun run = runTool({kBuilder, path}, description);
    if (run.exitStatus != 0) throw std::runtime_error("make-image failed: " + run.errors);
    FixtureImage image;
    image.path = path;
    std::istringstream lines(run.output);
    std::string name, kind, type, start, sectors, fatBits, table;
    // Parsing stops at the first line that does not yield all seven fields.
    while (lines >> name >> kind >> type >> start >> sectors >> fatBits >> table) {
        image.partitions.push_back({name, kind, static_cast<std::uint8_t>(parseNumber(type, 16)), parseNumber(start),
                                    parseNumber(sectors), parseNumber(fatBits), parseNumber(table)});
    }
    return image;
}

std::string fixtureLayout(const std::string& name) {
    const std::string path = std::string(TOLVANE_SOURCE_DIR) + "/tests/fixtures/" + name + ".layout";
    if (!fileExists(path)) throw std::runtime_error("no fixture layout " + path);
    return readFile(path);
}

std::string fixtureFileContent(const std::string& path, std::size_t size) {
    // Each line is a 19-character tag from the path, padded with '-' and with spaces turned into
    // '-', plus a 12-digit line offset and a newline: 19 + 12 + 1 = 32 bytes.
    std::string tag = path.substr(0, 19);
    tag.resize(19, '-');
    for (char& c : tag) {
        if (c == ' ') c = '-';
    }
    std::string content;
    content.reserve(size + 32);
    char offset[16];
    for (std::size_t line = 0; content.size() < size; line += 32) {
        std::snprintf(offset, sizeof offset, "%012zu", line);
        content += tag + offset + "\n";
    }
    // Cut to exactly size, so the last line may be partial; size 0 gives an empty string.
    content.resize(size);
    return content;
}

std::string missingFixtureTools() {
    const ToolRun run = runTool({kBuilder, "--check-tools"});
    // Exit 127 means the script itself could not be started.
    if (run.exitStatus == 127) return "bash";
    std::string missing = run.output;
    while (!missing.empty() && missing.back() == '\n') missing.pop_back();
    return missing;
}

std::string mtoolsDrive(const std::string& imagePath, std::uint32_t start) {
    // The @@ suffix gives mtools the file system's byte offset in the image: start 2048 gives
    // @@1048576.
    return imagePath + "@@" + std::to_string(std::uint64_t{start} * 512);
}

ToolRun checkFatFileSystem(const std::string& imagePath, std::uint32_t start, std::uint32_t sectors) {
    TemporaryDirectory scratch;
    const std::string copy = scratch.file("partition.img");
    // fsck.fat checks a copy of just the partition, cut out with dd by byte offsets. If the copy
    // fails, dd's run is returned instead.
    const ToolRun extract = runTool({"dd", "if=" + imagePath, "of=" + copy, "bs=1M", "iflag=skip_bytes,count_bytes",
                                     "skip=" + std::to_string(std::uint64_t{start} * 512),
                                     "count=" + std::to_string(std::uint64_t{sectors} * 512), "conv=sparse",
                                     "status=none"});
    if (extract.exitStatus != 0) return extract;
    return runTool({"fsck.fat", "-n", copy});
}

std::string readFatFile(const std::string& imagePath, std::uint32_t start, const std::string& path) {
    // The file is copied to standard output, so the run's output is the file's bytes.
    const ToolRun run = runTool({"mcopy", "-n", "-i", mtoolsDrive(imagePath, start), "::" + path, "-"});
    if (run.exitStatus != 0) throw std::runtime_error("mcopy " + path + " failed: " + run.errors);
    return run.output;
}

std::array<std::uint8_t, 512> readImageSector(const std::string& imagePath, std::uint32_t sector) {
    // Bytes that cannot be read, past the end or from a missing file, stay zero.
    std::array<std::uint8_t, 512> bytes{};
    std::ifstream stream(imagePath, std::ios::binary);
    stream.seekg(static_cast<std::streamoff>(std::uint64_t{sector} * 512));
    stream.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    return bytes;
}

std::vector<TablePartition> readPartitionTable(const std::string& imagePath) {
    const ToolRun run = runTool({"sfdisk", "--dump", imagePath});
    if (run.exitStatus != 0) throw std::runtime_error("sfdisk --dump failed: " + run.errors);
    // Lines such as "disk.img5 : start=  73728, size=  16384, type=e".
    std::vector<TablePartition> partitions;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        // Only partition lines contain " : start=", so header lines are skipped.
        const std::size_t colon = line.find(" : start=");
        if (colon == std::string::npos) continue;
        std::size_t digits = colon;
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(line[digits - 1]))) --digits;
        TablePartition partition;
        partition.number = parseNumber(line.substr(digits, colon - digits));
        partition.start = parseNumber(line.substr(line.find("start=") + 6));
        partition.sectors = parseNumber(line.substr(line.find("size=") + 5));
        // The type is hex, so type=e gives 0x0E.
        partition.type = static_cast<std::uint8_t>(parseNumber(line.substr(line.find("type=") + 5), 16));
        partitions.push_back(partition);
    }
    return partitions;
}

void FixtureImageTest::SetUp() {
    // The tool check runs once per process, and every later test reuses its result.
    static const std::string missing = missingFixtureTools();
    if (!missing.empty()) GTEST_SKIP() << "cannot build disk images, missing: " << missing;
}

FixtureImage FixtureImageTest::build(const std::string& description, const std::string& fileName) {
    return buildImage(description, directory.file(fileName));
}
