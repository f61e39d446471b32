// One bit for each cluster number of a file system: what a walk of its
// FAT and directories keeps, in memory that grows with the clusters by an
// eighth of a byte and with nothing else.
#pragma once

#include <cstdint>
#include <vector>

class ClusterBitmap {
public:
    explicit ClusterBitmap(std::uint32_t clusterNumbers) : words_((std::uint64_t{clusterNumbers} + 63) / 64) {}

    bool test(std::uint32_t n) const { return ((words_[n / 64] >> (n % 64)) & 1u) != 0; }
    void set(std::uint32_t n) { words_[n / 64] |= std::uint64_t{1} << (n % 64); }
    void clear(std::uint32_t n) { words_[n / 64] &= ~(std::uint64_t{1} << (n % 64)); }

    // The lowest set bit from `from` on, or false.
    bool next(std::uint32_t from, std::uint32_t& found) const {
        for (std::uint64_t w = from / 64; w < words_.size(); ++w) {
            std::uint64_t word = words_[w];
            if (w == from / 64) word &= ~std::uint64_t{0} << (from % 64);
            if (word == 0) continue;
            found = static_cast<std::uint32_t>(w * 64 + static_cast<std::uint64_t>(__builtin_ctzll(word)));
            return true;
        }
        return false;
    }

private:
    std::vector<std::uint64_t> words_;
};
