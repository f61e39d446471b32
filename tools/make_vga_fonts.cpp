// Build-time generator of the VGA fonts compiled into the program: the 256
// characters of code page 437 in 8x14 and 8x16 cells, taken from Linux
// console fonts (PSF 1 or 2 with a Unicode table, gzip'd, as Debian's
// console-setup ships them).
//
//   make_vga_fonts OUTPUT.cpp --14 FONT... --16 FONT...
//
// For each height the fonts are searched in the order given; a character is
// found by the Unicode form that platform/cp437 gives it (a few have a
// second form that console fonts carry instead). A character that no 14-line
// font has is the 16-line glyph with its top and bottom lines dropped, as
// the PC's own 8x14 font relates to its 8x16 one. A character that no
// 16-line font has stops the build.
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/cp437.h"

namespace {

struct ConsoleFont {
    std::string path;
    int height = 0;
    std::vector<std::vector<std::uint8_t>> glyphs;  // height bytes each (8 pixels wide)
    std::map<std::string, std::size_t> byUnicode;   // UTF-8 text of one code point -> glyph
};

bool readGzip(const std::string& path, std::vector<std::uint8_t>& bytes) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::uint8_t buffer[65536];
    int count;
    while ((count = gzread(file, buffer, sizeof buffer)) > 0) bytes.insert(bytes.end(), buffer, buffer + count);
    const bool ok = count == 0;
    gzclose(file);
    return ok;
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::string utf8(std::uint32_t codePoint) {
    std::string text;
    if (codePoint < 0x80) {
        text += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        text += static_cast<char>(0xC0 | (codePoint >> 6));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | (codePoint >> 12));
        text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    return text;
}

// PSF 1: 16-bit code points per glyph, FFFEh starts a sequence (skipped),
// FFFFh ends the glyph's list.
void readPsf1Table(const std::vector<std::uint8_t>& b, std::size_t at, ConsoleFont& font) {
    std::size_t glyph = 0;
    bool inSequence = false;
    for (; at + 1 < b.size() && glyph < font.glyphs.size(); at += 2) {
        const std::uint32_t value = b[at] | (b[at + 1] << 8);
        if (value == 0xFFFF) {
            ++glyph;
            inSequence = false;
        } else if (value == 0xFFFE) {
            inSequence = true;
        } else if (!inSequence) {
            font.byUnicode.emplace(utf8(value), glyph);
        }
    }
}

// PSF 2: UTF-8 per glyph, FEh starts a sequence (skipped), FFh ends the list.
void readPsf2Table(const std::vector<std::uint8_t>& b, std::size_t at, ConsoleFont& font) {
    std::size_t glyph = 0;
    bool inSequence = false;
    while (at < b.size() && glyph < font.glyphs.size()) {
        const std::uint8_t lead = b[at];
        if (lead == 0xFF) {
            ++glyph;
            inSequence = false;
            ++at;
            continue;
        }
        if (lead == 0xFE) {
            inSequence = true;
            ++at;
            continue;
        }
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (at + length > b.size()) break;
        if (!inSequence) font.byUnicode.emplace(std::string(b.begin() + at, b.begin() + at + length), glyph);
        at += length;
    }
}

std::optional<ConsoleFont> loadFont(const std::string& path) {
    std::vector<std::uint8_t> b;
    if (!readGzip(path, b) || b.size() < 32) return std::nullopt;
    ConsoleFont font;
    font.path = path;
    std::size_t glyphCount, glyphBytes, dataStart;
    bool psf2;
    if (b[0] == 0x36 && b[1] == 0x04) {
        psf2 = false;
        glyphCount = (b[2] & 1) ? 512 : 256;
        glyphBytes = b[3];
        font.height = b[3];
        dataStart = 4;
        if (!(b[2] & 2)) return std::nullopt;  // no Unicode table
    } else if (le32(b, 0) == 0x864AB572u) {
        psf2 = true;
        dataStart = le32(b, 8);
        const std::uint32_t flags = le32(b, 12);
        glyphCount = le32(b, 16);
        glyphBytes = le32(b, 20);
        font.height = static_cast<int>(le32(b, 24));
        if (le32(b, 28) != 8 || !(flags & 1)) return std::nullopt;  // 8 wide, with a table
    } else {
        return std::nullopt;
    }
    if (dataStart + glyphCount * glyphBytes > b.size()) return std::nullopt;
    for (std::size_t g = 0; g < glyphCount; ++g) {
        const auto first = b.begin() + static_cast<std::ptrdiff_t>(dataStart + g * glyphBytes);
        font.glyphs.emplace_back(first, first + font.height);
    }
    const std::size_t tableStart = dataStart + glyphCount * glyphBytes;
    if (psf2) readPsf2Table(b, tableStart, font);
    else readPsf1Table(b, tableStart, font);
    return font;
}

// Console fonts name a few of the PC's pictures by a neighbouring code point.
std::vector<std::string> unicodeForms(std::uint8_t character) {
    std::vector<std::string> forms{cp437ToUtf8(character)};
    if (character == 0x10) forms.push_back(utf8(0x25B6));  // ► as ▶
    if (character == 0x11) forms.push_back(utf8(0x25C0));  // ◄ as ◀
    if (character == 0xFF) forms.push_back(" ");           // no-break space
    return forms;
}

const std::vector<std::uint8_t>* findGlyph(const std::vector<ConsoleFont>& fonts, std::uint8_t character) {
    for (const std::string& form : unicodeForms(character)) {
        for (const ConsoleFont& font : fonts) {
            const auto found = font.byUnicode.find(form);
            if (found != font.byUnicode.end()) return &font.glyphs[found->second];
        }
    }
    return nullptr;
}

using Table = std::array<std::vector<std::uint8_t>, 256>;

bool buildTable(const std::vector<ConsoleFont>& fonts, int height, const Table* taller, Table& table) {
    for (int c = 0; c < 256; ++c) {
        const auto character = static_cast<std::uint8_t>(c);
        if (const auto* glyph = findGlyph(fonts, character)) {
            table[c] = *glyph;
        } else if (taller != nullptr) {
            const std::vector<std::uint8_t>& tall = (*taller)[c];
            const int drop = (static_cast<int>(tall.size()) - height) / 2;
            table[c].assign(tall.begin() + drop, tall.begin() + drop + height);
        } else {
            std::fprintf(stderr, "make_vga_fonts: no %d-line font has character %02Xh (%s)\n", height, c,
                         cp437ToUtf8(character));
            return false;
        }
    }
    return true;
}

void writeTable(std::ofstream& out, const char* name, const Table& table) {
    out << "const std::uint8_t " << name << "[256][" << table[0].size() << "] = {\n";
    char hex[8];
    for (int c = 0; c < 256; ++c) {
        out << "    {";
        for (std::size_t row = 0; row < table[c].size(); ++row) {
            std::snprintf(hex, sizeof hex, "0x%02x", table[c][row]);
            out << (row ? "," : "") << hex;
        }
        std::snprintf(hex, sizeof hex, "%02X", c);
        out << "},  // " << hex << "h\n";
    }
    out << "};\n\n";
}

std::vector<ConsoleFont> loadFonts(const std::vector<std::string>& paths, int height, bool& ok) {
    std::vector<ConsoleFont> fonts;
    for (const std::string& path : paths) {
        std::optional<ConsoleFont> font = loadFont(path);
        if (!font || font->height != height) {
            std::fprintf(stderr, "make_vga_fonts: %s is not an 8x%d console font with a Unicode table\n",
                         path.c_str(), height);
            ok = false;
            continue;
        }
        fonts.push_back(std::move(*font));
    }
    return fonts;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_vga_fonts OUTPUT.cpp --14 FONT... --16 FONT...\n");
        return 2;
    }
    std::vector<std::string> paths14, paths16;
    std::vector<std::string>* into = nullptr;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--14") into = &paths14;
        else if (argument == "--16") into = &paths16;
        else if (into != nullptr) into->push_back(argument);
    }
    bool ok = true;
    const std::vector<ConsoleFont> fonts16 = loadFonts(paths16, 16, ok);
    const std::vector<ConsoleFont> fonts14 = loadFonts(paths14, 14, ok);
    Table table16, table14;
    if (!ok || fonts16.empty() || !buildTable(fonts16, 16, nullptr, table16) ||
        !buildTable(fonts14, 14, &table16, table14)) {
        return 1;
    }
    const std::string output = argv[1];
    std::ofstream out(output + ".tmp", std::ios::binary);
    out << "// Generated by tools/make_vga_fonts.cpp from the console fonts:\n";
    for (const auto* list : {&paths14, &paths16}) {
        for (const std::string& path : *list) out << "//   " << path.substr(path.rfind('/') + 1) << "\n";
    }
    out << "// Do not edit.\n#include \"platform/vga_font.h\"\n\nnamespace {\n\n";
    writeTable(out, "kFont8x14", table14);
    writeTable(out, "kFont8x16", table16);
    out << "}  // namespace\n\n"
           "const std::uint8_t* vgaGlyph(VgaFont font, std::uint8_t character) {\n"
           "    return font == VgaFont::Rows14 ? kFont8x14[character] : kFont8x16[character];\n"
           "}\n";
    out.close();
    if (!out || std::rename((output + ".tmp").c_str(), output.c_str()) != 0) {
        std::fprintf(stderr, "make_vga_fonts: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
