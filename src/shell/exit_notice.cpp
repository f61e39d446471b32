// The framed notice shown when the program ends.
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos.h"
#include "shell/startup.h"

namespace {

// Attribute bytes stored after each character: kPlain for the frame and the body text, kBright for
// the title and the directory field.
constexpr std::uint8_t kPlain = 0x07;
constexpr std::uint8_t kBright = 0x0F;

constexpr std::uint8_t kCornerTopLeft = 0xD5;
constexpr std::uint8_t kCornerTopRight = 0xB8;
constexpr std::uint8_t kCornerBottomLeft = 0xD4;
constexpr std::uint8_t kCornerBottomRight = 0xBE;
constexpr std::uint8_t kDoubleLine = 0xCD;
constexpr std::uint8_t kVerticalLine = 0xB3;
constexpr std::uint8_t kLeftBracket = 0xB5;
constexpr std::uint8_t kRightBracket = 0xC6;

// Cells in the grid. The image stores two bytes per cell, the character and then its attribute.
constexpr int kCellCount = kExitNoticeColumns * kExitNoticeRows;

const char* const kTitle = "Tolvane " TOLVANE_VERSION;
const char* const kRights = "The Tolvane authors";
// The width of the field drawn at row 6 and also the length directoryField cuts to, so a path
// never spills past its 30 cells.
constexpr int kDirectoryWidth = 30;
// Drawn at rows 2 to 6, each padded to 70 cells from column 3. The directory field drawn
// afterwards overwrites cells 43 to 72 of the last line, which is why it comes after this loop.
const char* const kTextLines[5] = {
    "Thank you for using Tolvane.",
    "Every change was written to the journal before it was made; a run cut",
    "off by a reset or a killed process is completed at the next start.",
    "The manual is KESTRAVO.DOC (also man tolvane), the log kestravo.log,",
    "both in the program's directory:",
};
// In a read-only run these replace rows 3 and 4, the two lines about the journal.
const char* const kReadOnlyLines[2] = {
    "This was a read-only run (/readonly): nothing was written to any disk.",
    "What a change would have done is only in the log.",
};

// The program's host directory in the field's 30 cells: the home directory
// as "~", and a path too long for the field cut at its front.
std::string directoryField() {
    std::string directory = dosProgramHostDirectory();
    const char* home = std::getenv("HOME");
    // With HOME unset the prefix stays empty, but the test below checks home first, so no path is
    // rewritten. An empty HOME is skipped the same way.
    const std::string homePrefix = home != nullptr ? std::string(home) + "/" : std::string();
    // A path is rewritten only when HOME is followed by a slash in it. With HOME /home/u,
    // /home/u/bin becomes ~/bin, while /home/u itself stays as it is.
    if (home != nullptr && *home != '\0' && directory.starts_with(homePrefix)) {
        directory = "~/" + directory.substr(homePrefix.size());
    }
    // Keeps the last 27 characters behind three dots, giving exactly 30. A 40-character path keeps
    // its characters from index 13 on.
    if (directory.size() > kDirectoryWidth) directory = "..." + directory.substr(directory.size() - kDirectoryWidth + 3);
    return directory;
}

class NoticeImage {
public:
    // Zeroing also sets the two trailing bytes of the end cell.
    NoticeImage() { cells_.fill(0); }

    // There is no bounds check, so callers keep row and column inside the grid; buildNotice uses
    // rows 0 to 8 and columns 0 to 79.
    void put(int row, int column, std::uint8_t character, std::uint8_t attribute) {
        const int index = (row * kExitNoticeColumns + column) * 2;
        cells_[static_cast<std::size_t>(index)] = character;
        cells_[static_cast<std::size_t>(index) + 1] = attribute;
    }
    void fill(int row, int first, int last, std::uint8_t character, std::uint8_t attribute) {
        for (int column = first; column <= last; ++column) put(row, column, character, attribute);
    }
    // Text left-aligned in a field of cells, padded with blanks.
    void text(int row, int first, int width, const char* text, std::uint8_t attribute) {
        // Text longer than width is cut to width. Every cell of the field is written either way,
        // so anything drawn there earlier is replaced.
        const int length = static_cast<int>(std::strlen(text));
        for (int i = 0; i < width; ++i) {
            put(row, first + i, static_cast<std::uint8_t>(i < length ? text[i] : ' '), attribute);
        }
    }
    const std::uint8_t* data() const { return cells_.data(); }

private:
    // The cells, then the end cell (character 0).
    std::array<std::uint8_t, kCellCount * 2 + 2> cells_;
};

// Draws the top border with the title between brackets, then body rows 1 to 7 framed by vertical
// lines, then the bottom border with the rights line between brackets.
NoticeImage buildNotice(bool readOnly) {
    NoticeImage image;
    image.put(0, 0, kCornerTopLeft, kPlain);
    image.fill(0, 1, 5, kDoubleLine, kPlain);
    image.put(0, 6, kLeftBracket, kPlain);
    image.text(0, 7, 21, kTitle, kBright);
    image.put(0, 28, kRightBracket, kPlain);
    image.fill(0, 29, 78, kDoubleLine, kPlain);
    image.put(0, 79, kCornerTopRight, kPlain);
    for (int row = 1; row <= 7; ++row) {
        image.put(row, 0, kVerticalLine, kPlain);
        image.fill(row, 1, 78, ' ', kPlain);
        image.put(row, 79, kVerticalLine, kPlain);
    }
    for (int line = 0; line < 5; ++line) image.text(2 + line, 3, 70, kTextLines[line], kPlain);
    if (readOnly) {
        for (int line = 0; line < 2; ++line) image.text(3 + line, 3, 70, kReadOnlyLines[line], kPlain);
    }
    image.text(6, 43, kDirectoryWidth, directoryField().c_str(), kBright);
    image.put(8, 0, kCornerBottomLeft, kPlain);
    image.fill(8, 1, 52, kDoubleLine, kPlain);
    image.put(8, 53, kLeftBracket, kPlain);
    image.text(8, 54, 20, kRights, kPlain);
    image.put(8, 74, kRightBracket, kPlain);
    image.fill(8, 75, 78, kDoubleLine, kPlain);
    image.put(8, 79, kCornerBottomRight, kPlain);
    return image;
}

}  // namespace

const std::uint8_t* exitNoticeCells(bool readOnly) {
    // The image is static, so the returned pointer stays valid after the call. Each call rebuilds
    // it, though, which changes what an earlier pointer shows.
    static NoticeImage image;
    image = buildNotice(readOnly);
    return image.data();
}
