// The bash completion the install puts in place, asked as bash asks it:
// the words so far in COMP_WORDS, the one completed last.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixture_image.h"
#include "support/program_run.h"

namespace {

// Runs in bash with the test directory as $1 and the completion script as $2. After the cd and
// source, shift 2 leaves only the words, so COMP_CWORD indexes the last one, the word being
// completed. Replies are sorted bytewise under LC_ALL=C, which is why "128" comes before "16". An
// empty reply prints nothing, and the if still ends with status 0.
const char kAsk[] = R"(
cd "$1" && source "$2" || exit 1
shift 2
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
_tolvane
if ((${#COMPREPLY[@]})); then printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort; fi
)";

TEST(BashCompletion, CompletesVerbsOptionsAndDisks) {
    TemporaryDirectory dir;
    // Two empty images are the candidate files. The space in the second name checks that a name
    // with a space comes back as one whole reply line.
    writeFile(dir.file("disk.img"), "");
    writeFile(dir.file("my disk.img"), "");
    // It is the only directory, so it is the one reply when --dir is completed.
    ASSERT_EQ(runTool({"mkdir", dir.file("state")}).exitStatus, 0);
    // The script is taken from the source tree, so the test completes with what the tree holds.
    const std::string script = std::string(TOLVANE_SOURCE_DIR) + "/data/bash-completion/tolvane";
    const struct {
        std::vector<std::string> words;
        std::string expected;
    } cases[] = {
        {{"tolvane", "re"}, "recover\nresize\n"},
        {{"tolvane", "--h"}, "--help\n--host-help\n"},
        {{"tolvane", "resize", "--d"}, "--dir\n--disk\n--dry-run\n--durable\n"},
        {{"tolvane", "move", "--s"}, "--surface-scan\n"},
        {{"tolvane", "cluster-size", "--j"}, "--json\n"},
        {{"tolvane", "recover", "--d"}, "--dir\n--discard\n--disk\n--durable\n"},
        {{"tolvane", "info", "--j"}, "--json\n"},
        {{"tolvane", "resize", "--yes", "m"}, "my disk.img\n"},
        {{"tolvane", "resize", "disk.img", ""}, ""},
        {{"tolvane", "resize", "--disk", "=", "disk.img", "1", "m"}, "max\nmin\n"},
        {{"tolvane", "move", "disk.img", "1", "--dry-run", "m"}, "max\nmin\n"},
        {{"tolvane", "move", "--disk", "disk.img", "1", "m"}, "max\nmin\n"},
        {{"tolvane", "resize", "--disk", "disk.img", ""}, ""},
        {{"tolvane", "resize", "disk.img", "1", "+1MiB", "--start", "m"}, "max\nmin\n"},
        {{"tolvane", "cluster-size", "disk.img", "5", "1"}, "1\n128\n16\n"},
        {{"tolvane", "check", "--dir", ""}, "state\n"},
        // The disk to change given bare among others given with --disk.
        {{"tolvane", "resize", "--disk", "disk.img", "my disk.img", "1", "m"}, "max\nmin\n"},
        {{"tolvane", "move", "disk.img", "--disk", "my disk.img", "2", "m"}, "max\nmin\n"},
        {{"tolvane", "info", "--dir", "=", "s"}, "state\n"},
        {{"tolvane", "u"}, "undo\n"},
        {{"tolvane", "undo", "--"}, "--dir\n--disk\n--dry-run\n--durable\n--help\n--quiet\n--yes\n"},
        {{"tolvane", "undo", "d"}, "disk.img\n"},
        {{"tolvane", "move", "--undo", "m"}, "my disk.img\n"},
        {{"tolvane", "cluster-size", "--undo", "x", "disk.img", "5", "1"}, "1\n128\n16\n"},
    };
    for (const auto& c : cases) {
        // The "bash" after kAsk becomes $0, which puts the directory in $1 and the script in $2,
        // as kAsk reads them.
        std::vector<std::string> arguments = {"bash", "-c", kAsk, "bash", dir.path(), script};
        arguments.insert(arguments.end(), c.words.begin(), c.words.end());
        const ToolRun run = runTool(arguments);
        std::string line;
        // The words joined with spaces, used only to name the failing case in messages.
        for (const std::string& word : c.words) line += word + " ";
        EXPECT_EQ(run.exitStatus, 0) << line << run.errors;
        // Completion must write nothing to standard error, even when it has no reply.
        EXPECT_EQ(run.errors, "") << line;
        EXPECT_EQ(run.output, c.expected) << line;
    }
}

}  // namespace
