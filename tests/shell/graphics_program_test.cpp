// The real program in graphics, its picture kept in memory and written as
// PNG files at every key it waits for: the editor's map as the program draws
// it, the text over it, and the terminal left to the exit screen.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/fixture_image.h"
#include "support/graphics_session.h"
#include "support/program_run.h"

namespace {

// Sectors per cylinder in the fixture geometry: 16 heads times 63 sectors gives 1008.
constexpr std::uint32_t kCylinder = 16 * 63;

// Returns the full paths of the .png files in the directory. A name must be longer than four
// characters, so a file named just ".png" is skipped. The paths are sorted because readdir returns
// entries in no set order. A directory that cannot be opened gives an empty list.
std::vector<std::string> picturesIn(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) names.push_back(directory + "/" + name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The bar's frame is the editor's mark: a white line from 0 to 639 on row 28.
bool showsMapFrame(const PngPicture& picture) {
    // picture.at returns a palette index, and every pixel of row 28 across the 640-pixel width
    // must be index 15.
    for (int x = 0; x < 640; ++x) {
        if (picture.at(x, 28) != 15) return false;
    }
    return true;
}

// Turns each non-extended fixture partition into an inclusive cylinder range. The start cylinder
// is start / 1008 and the end cylinder is the last sector / 1008. For example, start 1008 with
// 2016 sectors gives cylinders 1 to 2, since (1008 + 2016 - 1) / 1008 = 2. The partition with the
// given name is flagged as selected, and the result is sorted by start cylinder.
std::vector<MapPartition> mapOf(const FixtureImage& image, const std::string& selected) {
    std::vector<MapPartition> partitions;
    for (const FixturePartition& p : image.partitions) {
        if (p.kind == "extended") continue;
        partitions.push_back({p.start / kCylinder, (p.start + p.sectors - 1) / kCylinder, p.name == selected});
    }
    std::sort(partitions.begin(), partitions.end(),
              [](const MapPartition& a, const MapPartition& b) { return a.startCylinder < b.startCylinder; });
    return partitions;
}

class GraphicsProgram : public FixtureImageTest {
protected:
    // Host options come first, then the extras. TOLVANE_HEADLESS=1 in the environment lets
    // graphics run without a display, and the pictures go to the directory named by --screenshots.
    ProgramRun run(const std::string& keys, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> arguments{"--dir=" + directory.path(), "--disk=" + image.path,
                                           "--screenshots=" + directory.file("pictures")};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return runProgram({arguments, keys, {{"TOLVANE_HEADLESS", "1"}}});
    }
    // Returns the first picture, in path order, that shows the map frame. If there is none, it
    // records a failure and returns an empty picture, so the width and height assertions that
    // follow also fail.
    PngPicture firstEditorPicture() {
        for (const std::string& path : picturesIn(directory.file("pictures"))) {
            PngPicture picture = decodePng(readFile(path));
            if (showsMapFrame(picture)) return picture;
        }
        ADD_FAILURE() << "no picture shows the editor's map";
        return {};
    }
    // Integer division by 512 and then by 1008 drops any partial cylinder at the end of the image.
    std::uint32_t totalCylinders() { return static_cast<std::uint32_t>(readFile(image.path).size() / 512 / kCylinder); }

    FixtureImage image;
};

TEST_F(GraphicsProgram, TheEditorsMapIsDrawnAsThePartDrawsIt) {
    image = build(fixtureLayout("classic"));
    // The warning, operation 1 on partition 1, Esc in the editor, Exit.
    const ProgramRun result = run(" 11\r\x1b" "4");
    ASSERT_EQ(result.exitStatus, 0) << result.errors;
    const PngPicture picture = firstEditorPicture();
    ASSERT_EQ(picture.width, 640);
    ASSERT_EQ(picture.height, 350);
    // The bar rows 29 to 57 must equal expectedBarRow pixel for pixel, with the boot partition
    // selected.
    const auto expected = expectedBarRow(mapOf(image, "boot"), totalCylinders());
    for (int y = 29; y <= 57; ++y) {
        for (int x = 0; x < 640; ++x) ASSERT_EQ(picture.at(x, y), expected[static_cast<std::size_t>(x)]) << x << "," << y;
    }
    // Rows 18, 25, 61 and 68 carry the extended partition's bracket after Space, so before Space
    // they must be black (index 0).
    for (int y : {18, 25, 61, 68}) {
        for (int x = 0; x < 640; ++x) ASSERT_EQ(picture.at(x, y), 0) << "no bracket: " << x << "," << y;
    }
    EXPECT_EQ(picture.palette[2], 0x00AA00u);
    EXPECT_EQ(picture.palette[13], 0xFF55FFu);

    const std::string log = readFile(directory.file("kestravo.log"));
    EXPECT_EQ(log.find("Cannot initialize graphics"), std::string::npos) << log;
    // The screens were in the picture; the terminal got only what follows
    // graphics: the exit screen.
    const std::string screen = plainText(result.output);
    EXPECT_EQ(screen.find("Partitioning of Hard Disk"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("WARNING"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Tolvane"), std::string::npos) << screen;
}

TEST_F(GraphicsProgram, SpaceShowsTheExtendedPartitionsBracketInYellow) {
    image = build(fixtureLayout("classic"));
    const ProgramRun result = run(" 11\r \x1b" "4");
    ASSERT_EQ(result.exitStatus, 0) << result.errors;
    const std::vector<std::string> pictures = picturesIn(directory.file("pictures"));
    PngPicture shown;
    for (const std::string& path : pictures) {
        PngPicture picture = decodePng(readFile(path));
        if (showsMapFrame(picture)) shown = picture;  // the last one: after Space
    }
    ASSERT_EQ(shown.width, 640);
    const FixturePartition& ext = image.partition("ext");
    const std::uint32_t total = totalCylinders();
    // The left edge is the start cylinder times 638 / total, plus 1. With 100 cylinders and the
    // extended partition on cylinders 20 to 39, left = 12760 / 100 + 1 = 128.
    const int left = static_cast<int>(ext.start / kCylinder * 638 / total) + 1;
    // Over the pixels of the extended partition's cylinders, up to the last
    // pixel before the cylinder after it.
    const int right = static_cast<int>(((ext.start + ext.sectors - 1) / kCylinder + 1) * 638 / total);
    for (auto [x, y] : {std::pair{left, 18}, std::pair{right, 18}, std::pair{left, 25}, std::pair{right, 25},
                        std::pair{(left + right) / 2, 68}, std::pair{left, 61}, std::pair{right, 61}}) {
        EXPECT_EQ(shown.at(x, y), 14) << x << "," << y;
    }
    // The pixels just outside the bracket must stay black, so the bracket is no wider than the
    // partition.
    EXPECT_EQ(shown.at(left - 1, 18), 0);
    EXPECT_EQ(shown.at(right + 1, 18), 0);
}

TEST_F(GraphicsProgram, ABiosWithOnlyItsSixteenLineFontRunsIn640x480) {
    image = build(fixtureLayout("classic"));
    const ProgramRun result = run(" 11\r\x1b" "4", {"--vga-font=8x16"});
    ASSERT_EQ(result.exitStatus, 0) << result.errors;
    const PngPicture picture = firstEditorPicture();
    EXPECT_EQ(picture.height, 480);
    // With 16-line rows, text row 6 begins at pixel 96, so the legend is checked from pixel 97.
    const int ly = 6 * 16 + 1;
    EXPECT_EQ(picture.at(0, ly), 15);
    EXPECT_EQ(picture.at(5, ly + 5), 2) << "the legend's green square on 16-line rows";
    const auto expected = expectedBarRow(mapOf(image, "boot"), totalCylinders());
    // In the 480-line picture, row 40 must still equal the expected bar.
    for (int x = 0; x < 640; ++x) ASSERT_EQ(picture.at(x, 40), expected[static_cast<std::size_t>(x)]) << x;
}

TEST_F(GraphicsProgram, WithoutADisplayTheProgramRunsInTheTerminalAsBefore) {
    image = build(fixtureLayout("classic"));
    // Without TOLVANE_HEADLESS, graphics cannot start. The log records the failure with CR LF line
    // ends, the screens reach the terminal, and no pictures are written.
    const ProgramRun result = runProgram({{"--dir=" + directory.path(), "--disk=" + image.path,
                                           "--screenshots=" + directory.file("pictures")},
                                          " 11\r\x1b" "4",
                                          {}});
    ASSERT_EQ(result.exitStatus, 0) << result.errors;
    const std::string log = readFile(directory.file("kestravo.log"));
    EXPECT_NE(log.find("Cannot initialize graphics...\r\n\r\n"), std::string::npos) << log;
    EXPECT_NE(plainText(result.output).find("Partitioning of Hard Disk 0:"), std::string::npos);
    EXPECT_TRUE(picturesIn(directory.file("pictures")).empty()) << "no graphics, no pictures";
}

TEST_F(GraphicsProgram, TextModeNeverEntersGraphics) {
    image = build(fixtureLayout("classic"));
    // With /textmode, graphics is never tried, so no failure is logged and no pictures are
    // written, even with --screenshots given.
    const ProgramRun result = run(" 11\r\x1b" "4", {"/textmode"});
    ASSERT_EQ(result.exitStatus, 0) << result.errors;
    const std::string log = readFile(directory.file("kestravo.log"));
    EXPECT_EQ(log.find("Cannot initialize graphics"), std::string::npos) << log;
    EXPECT_NE(plainText(result.output).find("Partitioning of Hard Disk 0:"), std::string::npos);
    EXPECT_TRUE(picturesIn(directory.file("pictures")).empty());
}

TEST_F(GraphicsProgram, DisplayOptionsAreChecked) {
    image = build(fixtureLayout("classic"));
    // Every bad value must give status 2, and standard error must name the option: the text before
    // '=', for example "--scale".
    for (const std::string option : {"--scale=0", "--scale=9", "--scale=x", "--vga-font=9x9"}) {
        const ProgramRun result = runProgram({{"--dir=" + directory.path(), "--disk=" + image.path, option}, "", {}});
        EXPECT_EQ(result.exitStatus, 2) << option;
        EXPECT_NE(result.errors.find(option.substr(0, option.find('='))), std::string::npos) << result.errors;
    }
}

}  // namespace
