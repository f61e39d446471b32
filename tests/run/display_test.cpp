// The display in graphics: initDisplay's steps, the probe of the text row
// height, clearScreen and closeGraphics, over a display in memory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform/console.h"
#include "platform/graphics.h"
#include "run/output.h"
#include "support/captured_output.h"
#include "support/graphics_session.h"
#include "support/program_run.h"

namespace {

int sumOfProbeArea() {
    int sum = 0;
    for (int y = 336; y <= 348; ++y) {
        for (int x = 0; x <= 7; ++x) sum += graphicsGetPixel(x, y);
    }
    return sum;
}

// The picture is blank only when every pixel is 0, the background index.
bool pictureIsBlank() {
    for (std::uint8_t pixel : graphicsPicture().pixels()) {
        if (pixel != 0) return false;
    }
    return true;
}

TEST(GraphicsDisplay, AVgaRunsIn640x350WithFourteenLineRows) {
    CapturedOutput output;
    GraphicsSession session;
    // Passing false asks for graphics; passing true gives the text-only display.
    ASSERT_TRUE(initDisplay(false));
    EXPECT_EQ(graphicsActive, 1);
    // With 14-line rows, the 350-line picture holds 350 / 14 = 25 text rows.
    EXPECT_EQ(textRowHeight, 14);
    EXPECT_EQ(graphicsPicture().height(), 350);
    EXPECT_EQ(graphicsText().font(), VgaFont::Rows14);
    ASSERT_NE(session.display(), nullptr);
    EXPECT_TRUE(session.display()->isOpen());
    EXPECT_EQ(graphicsLastError(), GraphicsOk);
    // The probe's character is gone, and nothing reached the terminal.
    EXPECT_TRUE(pictureIsBlank());
    EXPECT_EQ(output.rawScreen(), "");
}

TEST(GraphicsDisplay, TextDrawnAtRowTwentyFiveIn640x350GivesFourteen) {
    GraphicsSession session;
    ASSERT_TRUE(initDisplay(false));
    consoleMoveCursor(1, 25);
    standardOutput("#");
    EXPECT_GT(sumOfProbeArea(), 0);
    // The probe needs the character drawn at row 25 to find a height of 14, and it must leave that
    // cell cleared.
    EXPECT_EQ(probeTextRowHeight(), 14);
    EXPECT_EQ(sumOfProbeArea(), 0) << "the probe clears the text screen";
}

TEST(GraphicsDisplay, ABiosThatIgnoresTheFontCallRunsIn640x480WithSixteenLineRows) {
    // Only8x16 stands for a BIOS that ignores the font call, so the text falls back to 16-line
    // rows in a 480-line picture.
    GraphicsSession session(GraphicsTextFont::Only8x16);
    ASSERT_TRUE(initDisplay(false));
    EXPECT_EQ(graphicsActive, 1);
    EXPECT_EQ(textRowHeight, 16);
    EXPECT_EQ(graphicsPicture().height(), 480);
    EXPECT_EQ(graphicsText().font(), VgaFont::Rows16);
    EXPECT_EQ(session.displaysOpened(), 1) << "the switch keeps the window";
    ASSERT_NE(session.display(), nullptr);
    // graphicsPresent hands the picture to the display, so the display's last picture shows the
    // 480-line height.
    graphicsPresent();
    EXPECT_EQ(session.display()->lastPicture().height, 480);
}

TEST(GraphicsDisplay, WithoutADisplayTheTextDisplayIsInEffect) {
    CapturedOutput output;
    // Without a display, initDisplay returns false and text goes to the terminal as usual.
    GraphicsSession session(GraphicsTextFont::Rom8x14, DisplayKind::Unavailable);
    EXPECT_FALSE(initDisplay(false));
    EXPECT_EQ(graphicsActive, 0);
    EXPECT_FALSE(graphicsModeOn());
    standardOutput("on the terminal\n");
    EXPECT_EQ(output.screen(), "on the terminal\n");
}

TEST(GraphicsDisplay, TextOnlyNeverEntersAMode) {
    GraphicsSession session;
    EXPECT_TRUE(initDisplay(true));
    EXPECT_EQ(graphicsActive, 0);
    EXPECT_EQ(session.displaysOpened(), 0);
}

TEST(GraphicsDisplay, ClearScreenBlanksThePictureAndTextStartsAtTheTopLeft) {
    CapturedOutput output;
    GraphicsSession session;
    ASSERT_TRUE(initDisplay(false));
    // A red bar is drawn first so clearScreen has something to blank.
    graphicsSetFillStyle(FillSolid, ColourRed);
    graphicsBar(100, 100, 300, 300);
    consoleMoveCursor(30, 12);
    clearScreen();
    EXPECT_TRUE(pictureIsBlank());
    EXPECT_EQ(graphicsText().column(), 0);
    EXPECT_EQ(graphicsText().row(), 0);
    consoleWrite("\xDB");  // a full block
    // The block lands in the first cell, which is eight pixels wide: x = 2 is lit and x = 9, in
    // the next cell, is not.
    EXPECT_NE(graphicsGetPixel(2, 5), 0);
    EXPECT_EQ(graphicsGetPixel(9, 5), 0);
}

TEST(GraphicsDisplay, ScreenTextGoesIntoThePictureInItsAttributes) {
    CapturedOutput output;
    GraphicsSession session;
    ASSERT_TRUE(initDisplay(false));
    showBanner();  // high intensity: white
    consoleMoveCursor(1, 3);
    consoleWrite("normal");
    bool white = false, grey = false;
    // x from 0 to 159 spans 20 eight-pixel columns; y 0 to 13 is row 1 (the banner) and y 28 to 41
    // is row 3, since (3 - 1) * 14 = 28.
    for (int x = 0; x < 8 * 20; ++x) {
        for (int y = 0; y < 14; ++y) white = white || graphicsGetPixel(x, y) == ColourWhite;
        for (int y = 28; y < 42; ++y) grey = grey || graphicsGetPixel(x, y) == ColourLightGrey;
    }
    EXPECT_TRUE(white);
    EXPECT_TRUE(grey);
    EXPECT_EQ(output.rawScreen(), "");
}

TEST(GraphicsDisplay, CloseGraphicsGoesBackToTheTerminal) {
    CapturedOutput output;
    GraphicsSession session;
    ASSERT_TRUE(initDisplay(false));
    EXPECT_TRUE(closeGraphics());
    EXPECT_EQ(graphicsActive, 0);
    EXPECT_FALSE(graphicsModeOn());
    standardOutput("after\n");
    EXPECT_EQ(output.screen(), "after\n");
    EXPECT_NE(output.rawScreen().find("\x1b[2J"), std::string::npos) << "the text mode's screen is cleared";
    // A second call, with graphics already left, still succeeds.
    EXPECT_TRUE(closeGraphics()) << "and again, with nothing to leave";
}

// A link planted where a picture or its temporary file goes is replaced,
// never written through.
TEST(GraphicsDisplay, APictureNeverWritesThroughALink) {
    TemporaryDirectory directory;
    TemporaryDirectory elsewhere;
    writeFile(elsewhere.file("victim"), "precious\n");
    // Symlinks to an outside file are planted at both the picture's name and its .tmp name.
    std::filesystem::create_symlink(elsewhere.file("victim"), directory.file("screen-0001.png"));
    std::filesystem::create_symlink(elsewhere.file("victim"), directory.file("screen-0001.png.tmp"));
    // With the umask at 0, the 0644 mode checked below comes from the code and not from the
    // process's umask.
    const mode_t umask = ::umask(0);
    {
        CapturedOutput output;
        GraphicsSession session(GraphicsTextFont::Rom8x14, DisplayKind::Memory, directory.path());
        ASSERT_TRUE(initDisplay(false));
        closeGraphics();
    }
    ::umask(umask);
    EXPECT_EQ(readFile(elsewhere.file("victim")), "precious\n");
    // symlink_status looks at the link itself, so this shows the link was replaced by a regular
    // file.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(directory.file("screen-0001.png"))));
    EXPECT_EQ(decodePng(readFile(directory.file("screen-0001.png"))).width, 640);
    const auto permissions = std::filesystem::status(directory.file("screen-0001.png")).permissions();
    EXPECT_EQ(permissions, std::filesystem::perms(0644));
}

TEST(GraphicsDisplay, PicturesAreKeptAtKeyWaitsAndWhenGraphicsIsLeft) {
    TemporaryDirectory directory;
    CapturedOutput output;
    GraphicsSession session(GraphicsTextFont::Rom8x14, DisplayKind::Memory, directory.path());
    ASSERT_TRUE(initDisplay(false));
    consoleWrite("first");
    graphicsKeyWait();
    graphicsSetFillStyle(FillSolid, ColourBlue);
    graphicsBar(0, 100, 639, 120);
    closeGraphics();
    // Two pictures are kept: one at the key wait and one when graphics is closed.
    EXPECT_EQ(graphicsScreenshotCount(), 2);
    const PngPicture first = decodePng(readFile(directory.file("screen-0001.png")));
    const PngPicture last = decodePng(readFile(directory.file("screen-0002.png")));
    EXPECT_EQ(first.width, 640);
    EXPECT_EQ(first.height, 350);
    EXPECT_EQ(first.palette[ColourBlue], 0x0000AAu);
    // The first picture was taken before the blue bar was drawn, so only the last one shows it at
    // y = 110.
    EXPECT_EQ(first.at(5, 110), 0);
    EXPECT_EQ(last.at(5, 110), ColourBlue);
    int textPixels = 0;
    for (int y = 0; y < 14; ++y) {
        // The five letters of "first" cover 8 * 5 = 40 pixels of the first row.
        for (int x = 0; x < 8 * 5; ++x) textPixels += first.at(x, y) != 0;
    }
    EXPECT_GT(textPixels, 0) << "the text";
}

TEST(GraphicsDisplay, TheBackgroundColourShowsWherePixelsAreZero) {
    GraphicsSession session;
    ASSERT_TRUE(initDisplay(false));
    // Pixels keep the index 0; only palette entry 0 changes, to blue's colour.
    graphicsSetBackground(ColourBlue);
    EXPECT_EQ(graphicsGetPixel(0, 0), 0);
    EXPECT_EQ(currentPicture().palette[0], kVgaPalette[ColourBlue]);
}

}  // namespace
