/*
 * Builds GPT disk images for tests with sfdisk, formats chosen partitions with mkfs.fat, fills
 * them through mtools and reads the table back. buildGptImage creates the file, writes the table,
 * dumps it with dumpGpt and formats each planned partition at the start sfdisk reported.
 * gptProblems asks two independent verifiers, and loadSector and storeSector give raw 512-byte
 * access for damaging a table afterwards.
 */
#include "support/gpt_image.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// A non-zero exit status throws with the tool's name, its errors and its output, so a builder step
// either succeeds or stops the setup.
void mustRun(const std::vector<std::string>& arguments, const std::string& input = "") {
    const ToolRun run = runTool(arguments, input);
    if (run.exitStatus != 0) throw std::runtime_error(arguments.front() + " failed: " + run.errors + run.output);
}

// Takes the value after "key=" in an sfdisk dump line, skipping leading blanks: a quoted value
// ends at its closing quote, any other at the next comma or the line end. It returns empty when
// the key is absent, e.g. "name" on a row that has none.
std::string fieldOf(const std::string& line, const std::string& key) {
    const auto at = line.find(key + "=");
    if (at == std::string::npos) return "";
    std::size_t from = at + key.size() + 1;
    while (from < line.size() && line[from] == ' ') ++from;
    if (from < line.size() && line[from] == '"') {
        const auto end = line.find('"', from + 1);
        return line.substr(from + 1, end - from - 1);
    }
    const auto end = line.find(',', from);
    return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// mkfs.fat writes straight into the image at the partition's offset. Its last argument counts
// 1024-byte blocks, so 2048 sectors become 1024. The hidden sectors equal the start, and the label
// and volume id are fixed so that checks can expect them.
void format(const std::string& path, const GptRow& row, const GptPlanned& part) {
    mustRun({"mkfs.fat", "-F", std::to_string(part.fatBits), "-S", "512", "-s", "1", "--offset",
             std::to_string(row.start), "-h", std::to_string(row.start), "-n", "KEEP", "-i", "1234ABCD", path,
             std::to_string(row.sectors / 2)});
    if (part.fileBytes == 0) return;
    TemporaryDirectory scratch;
    std::string content;
    // Numbered lines repeat until the text is at least fileBytes long, and the text is then cut.
    // For 20 bytes, two 15-byte lines make 30, and the resize keeps 20.
    for (std::uint32_t i = 0; content.size() < part.fileBytes; ++i) content += "line " + std::to_string(i) + " of KEEP\n";
    content.resize(part.fileBytes);
    writeFile(scratch.file("KEEP.BIN"), content);
    mustRun({"mcopy", "-i", mtoolsDrive(path, row.start), scratch.file("KEEP.BIN"), "::/KEEP.BIN"});
}

}  // namespace

GptDump dumpGpt(const std::string& path) {
    const ToolRun run = runTool({"sfdisk", "-d", path});
    if (run.exitStatus != 0) throw std::runtime_error("sfdisk -d failed: " + run.errors);
    GptDump dump;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        // The three prefixes are 10, 11 and 10 characters long. Only lines containing " : start="
        // are partition rows, and std::stoul throws if such a row lacks a start or a size.
        if (line.starts_with("label-id: ")) dump.labelId = line.substr(10);
        if (line.starts_with("first-lba: ")) dump.firstLba = std::stoull(line.substr(11));
        if (line.starts_with("last-lba: ")) dump.lastLba = std::stoull(line.substr(10));
        if (line.find(" : start=") == std::string::npos) continue;
        GptRow row;
        row.start = static_cast<std::uint32_t>(std::stoul(fieldOf(line, "start")));
        row.sectors = static_cast<std::uint32_t>(std::stoul(fieldOf(line, "size")));
        row.type = fieldOf(line, "type");
        row.uuid = fieldOf(line, "uuid");
        row.name = fieldOf(line, "name");
        dump.rows.push_back(row);
    }
    return dump;
}

GptDump buildGptImage(const std::string& path, std::uint32_t mib, const std::vector<GptPlanned>& planned) {
    mustRun({"truncate", "-s", std::to_string(mib) + "M", path});
    std::string script = "label: gpt\n";
    // Positions count in MiB from 1 MiB, at 2048 sectors each. With no gaps and sizes 4 then 2,
    // the starts are 2048 and 10240 sectors.
    std::uint32_t at = 1;
    for (const GptPlanned& part : planned) {
        at += part.gapMib;
        script += "start=" + std::to_string(at * 2048) + ", size=" + std::to_string(part.mib * 2048) +
                  ", type=" + part.type + (part.name.empty() ? "" : ", name=\"" + part.name + "\"") + "\n";
        at += part.mib;
    }
    mustRun({"sfdisk", "-q", path}, script);
    GptDump dump = dumpGpt(path);
    // Rows are paired with the plan by position, and only rows sfdisk reported are formatted.
    for (std::size_t i = 0; i < planned.size() && i < dump.rows.size(); ++i) {
        if (planned[i].fatBits != 0) format(path, dump.rows[i], planned[i]);
    }
    return dump;
}

std::string gptProblems(const std::string& path) {
    std::string problems;
    const ToolRun sgdisk = runTool({"sgdisk", "-v", path});
    // A verifier is content only with exit status 0 and its success sentence; otherwise all its
    // text is appended. An empty result therefore means both verifiers agree.
    if (sgdisk.exitStatus != 0 || sgdisk.output.find("No problems found") == std::string::npos) {
        problems += "sgdisk: " + sgdisk.output + sgdisk.errors;
    }
    const ToolRun sfdisk = runTool({"sfdisk", "--verify", path});
    if (sfdisk.exitStatus != 0 || sfdisk.output.find("No errors detected") == std::string::npos) {
        problems += "sfdisk: " + sfdisk.output + sfdisk.errors;
    }
    return problems;
}

std::array<std::uint8_t, 512> loadSector(const std::string& path, std::uint64_t sector) {
    // The array is value-initialised, so the part of a sector past the file's end stays zero.
    std::array<std::uint8_t, 512> bytes{};
    std::ifstream stream(path, std::ios::binary);
    stream.seekg(static_cast<std::streamoff>(sector * 512));
    stream.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    return bytes;
}

void storeSector(const std::string& path, std::uint64_t sector, const std::array<std::uint8_t, 512>& bytes) {
    // Opening for both reading and writing neither creates nor truncates the file, so only these
    // 512 bytes change.
    std::fstream stream(path, std::ios::binary | std::ios::in | std::ios::out);
    stream.seekp(static_cast<std::streamoff>(sector * 512));
    stream.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
