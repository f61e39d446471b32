// The host's command line as a Linux user types it.
#include "platform/host_options.h"

#include <gtest/gtest.h>

#include "run/switches.h"

#include "support/program_run.h"

namespace {

struct CommandLineCase {
    const char* name;
    std::vector<std::string> arguments;
    // Only the paths are compared; options such as ",ro" are not.
    std::vector<std::string> disks;           // paths, in order
    std::vector<std::string> programArguments;
};

// The argv pointers point into `arguments`, which outlives the call. isProgramSwitch decides which
// arguments go to the program. The options are returned even when ok is false.
HostOptions parse(const std::vector<std::string>& arguments, bool& ok, std::string& error) {
    std::vector<const char*> argv{"tolvane"};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    HostOptions options;
    ok = parseHostOptions(static_cast<int>(argv.size()), argv.data(), isProgramSwitch, options, error);
    return options;
}

TEST(HostOptions, DisksAndProgramArgumentsAreToldApart) {
    TemporaryDirectory dir;
    const std::string image = dir.file("disk.img");
    const std::string other = dir.file("other.img");
    // The files must exist, because a bare argument counts as a disk only when its path is found.
    writeFile(image, std::string(1024, '\0'));
    writeFile(other, std::string(1024, '\0'));
    // "/noboot" after a disk value goes to the program. A ",ro" suffix is removed from the path.
    // Switches with either prefix and in any case pass through unchanged and in order.
    const CommandLineCase cases[] = {
        {"disk_equals", {"--disk=" + image}, {image}, {}},
        {"disk_then_path", {"--disk", image, "/noboot"}, {image}, {"/noboot"}},
        {"bare_image", {image}, {image}, {}},
        {"bare_images_in_order", {other, "--disk", image}, {other, image}, {}},
        {"bare_image_with_options", {image + ",ro"}, {image}, {}},
        {"switches_stay", {"/readonly", "-noboot", "/NoBoot", "/drive:1", "/?"}, {},
         {"/readonly", "-noboot", "/NoBoot", "/drive:1", "/?"}},
    };
    for (const CommandLineCase& c : cases) {
        bool ok = false;
        std::string error;
        const HostOptions options = parse(c.arguments, ok, error);
        ASSERT_TRUE(ok) << c.name << ": " << error;
        std::vector<std::string> disks;
        for (const DiskSpec& disk : options.disks) disks.push_back(disk.path);
        EXPECT_EQ(disks, c.disks) << c.name;
        EXPECT_EQ(options.programArguments, c.programArguments) << c.name;
    }
}

TEST(HostOptions, ValuesComeAfterEqualsOrAsTheNextArgument) {
    bool ok = false;
    std::string error;
    // --help and --host-help set the same flag.
    HostOptions options = parse({"--dir", "/tmp/x", "--help"}, ok, error);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(options.directory, "/tmp/x");
    EXPECT_TRUE(options.hostHelp);
    options = parse({"--dir=/tmp/y", "--host-help", "--undo", "change.undo"}, ok, error);
    EXPECT_EQ(options.directory, "/tmp/y");
    EXPECT_TRUE(options.hostHelp);
    EXPECT_EQ(options.undoFile, "change.undo");
}

TEST(HostOptions, MalformedOrUnknownOptionsAreRefused) {
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {"unknown", {"--fast"}, "unknown option '--fast'"},
        {"disk_without_value", {"--disk"}, "--disk needs a value"},
        {"dir_without_value", {"--dir"}, "--dir needs a value"},
        {"dir_empty", {"--dir="}, "--dir needs a directory"},
        {"disk_empty", {"--disk="}, "--disk needs a path"},
        {"undo_empty", {"--undo="}, "--undo needs a file"},
        {"near_miss", {"--disks=a.img"}, "unknown option"},
        {"image_that_is_not_there", {"nosuch.img"}, "nosuch.img: no such file"},
        {"absolute_path_that_is_not_there", {"/nonexistent/disk.img"}, "/nonexistent/disk.img: no such file"},
        {"image_with_options_that_is_not_there", {"nosuch.img,ro"}, "nosuch.img,ro: no such file"},
        {"switch_without_its_slash", {"noboot"}, "noboot: no such file"},
        {"unknown_switch", {"/fast"}, "/fast: no such file, nor a switch of the program (tolvane /? lists them)"},
        {"unknown_dash_switch", {"-x"}, "-x: no such file, nor a switch of the program"},
        {"directory", {"/tmp"}, "/tmp: not an image file or a block device"},
        {"character_device", {"/dev/null"}, "/dev/null: not an image file or a block device"},
    };
    // Each expected message is matched as a substring of the error.
    for (const auto& c : cases) {
        bool ok = true;
        std::string error;
        parse(c.arguments, ok, error);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
}

TEST(HostOptions, ProgramHelpIsRecognisedInEveryForm) {
    // These forms are accepted anywhere in the list, not only first.
    for (const char* help : {"/?", "-?", "/h", "/H", "-help", "/HELP"}) {
        EXPECT_TRUE(asksForProgramHelp({"/noboot", help})) << help;
    }
    // Look-alike words are rejected: a missing slash, a doubled letter, or another switch that
    // starts with the same letter.
    for (const char* other : {"/hh", "help", "/??", "/newlog"}) EXPECT_FALSE(asksForProgramHelp({other})) << other;
}

TEST(HostOptions, TheTextDisplayIsAskedForByTextmodeInAnyCase) {
    for (const char* textMode : {"/textmode", "-TextMode", "/TEXTMODE"}) {
        EXPECT_TRUE(asksForTextMode({"/noboot", textMode})) << textMode;
    }
    // Only the whole word is accepted, in any case; a prefix or an extension of it is rejected.
    for (const char* other : {"textmode", "/text", "/textmodes"}) EXPECT_FALSE(asksForTextMode({other})) << other;
}

TEST(HostOptions, TheDisplayOptionsTakeTheirValues) {
    bool ok = false;
    std::string error;
    HostOptions options = parse({"--scale=3", "--vga-font", "8x16", "--screenshots=pics"}, ok, error);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(options.windowScale, 3);
    EXPECT_TRUE(options.vgaFont16);
    EXPECT_EQ(options.screenshotDirectory, "pics");
    EXPECT_TRUE(options.programArguments.empty());
    options = parse({}, ok, error);
    // 0 means no scale was given.
    EXPECT_EQ(options.windowScale, 0) << "fitted to the desktop";
    EXPECT_FALSE(options.vgaFont16);
    EXPECT_FALSE(options.screenshotDirectory.has_value());
    for (const char* bad : {"--scale=0", "--scale=9", "--scale", "--vga-font=8x8", "--screenshots="}) {
        parse({bad}, ok, error);
        EXPECT_FALSE(ok) << bad;
        // The error must contain the option name before '='. For "--scale", find returns npos and
        // substr keeps the whole argument.
        EXPECT_NE(error.find(std::string(bad).substr(0, std::string(bad).find('='))), std::string::npos) << error;
    }
}

}  // namespace
