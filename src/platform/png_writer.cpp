/*
 * Encodes a 16-colour picture as a PNG file whose pixels are 4-bit palette indices, and writes it
 * to disk. encodeIndexedPng builds everything in memory: the signature, then IHDR, PLTE, a single
 * zlib-compressed IDAT and IEND. writeIndexedPng splits the path into directory and name and
 * passes the bytes to writeFileReplacing, readable by everyone.
 */
#include "platform/png_writer.h"

#include <zlib.h>

#include <cstdio>
#include <vector>

#include "platform/program_files.h"

namespace {

// Writes the most significant byte first, so 0x00000102 appends the bytes 00 00 01 02.
void appendBigEndian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// The length counts only the data, while the CRC covers the four type letters as well as the data,
// so both are hashed together as one string.
void appendChunk(std::string& out, const char* type, const std::string& data) {
    appendBigEndian(out, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
    appendBigEndian(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::string encodeIndexedPng(int width, int height, std::span<const std::uint8_t> pixels,
                             const std::array<std::uint32_t, 16>& palette) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    appendBigEndian(header, static_cast<std::uint32_t>(width));
    appendBigEndian(header, static_cast<std::uint32_t>(height));
    header += '\x04';  // bit depth
    header += '\x03';  // indexed colour
    header += std::string(3, '\0');  // deflate, adaptive filters, no interlace
    appendChunk(png, "IHDR", header);
    std::string colours;
    for (std::uint32_t rgb : palette) {
        colours += static_cast<char>((rgb >> 16) & 0xFF);
        colours += static_cast<char>((rgb >> 8) & 0xFF);
        colours += static_cast<char>(rgb & 0xFF);
    }
    appendChunk(png, "PLTE", colours);

    // Two pixels go in each byte, rounded up, so a width of 5 needs 3 bytes per row.
    const std::size_t rowBytes = (static_cast<std::size_t>(width) + 1) / 2;
    std::vector<std::uint8_t> raw;
    // Each row is one filter byte followed by rowBytes packed bytes.
    raw.reserve(static_cast<std::size_t>(height) * (rowBytes + 1));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // filter: none
        for (int x = 0; x < width; x += 2) {
            // pixels must hold at least width x height entries, stored row after row.
            const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
            const std::uint8_t left = pixels[at] & 0x0F;
            // For an odd width the last byte's low nibble is padding and stays 0.
            const std::uint8_t right = x + 1 < width ? pixels[at + 1] & 0x0F : 0;
            raw.push_back(static_cast<std::uint8_t>(left << 4 | right));
        }
    }
    // compressBound gives the worst-case size; compress2 then stores the real length in
    // packedSize, and the buffer is cut to it.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, raw.data(), static_cast<uLong>(raw.size()),
              Z_BEST_COMPRESSION);
    packed.resize(packedSize);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", "");
    return png;
}

bool writeIndexedPng(const std::string& path, int width, int height, std::span<const std::uint8_t> pixels,
                     const std::array<std::uint32_t, 16>& palette) {
    const std::string png = encodeIndexedPng(width, height, pixels, palette);
    const auto slash = path.rfind('/');
    // For example, "pic.png" gives ".", "out/pic.png" gives "out", and "/pic.png" gives "/".
    const std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return writeFileReplacing(directory, name, png, FileReaders::Everyone);
}
