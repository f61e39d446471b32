// Any bytes from a pipe or a terminal decode into keys and end: no byte
// sequence makes the decoder read past the end, loop, or yield more keys
// than bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/key_decoder.h"

namespace {

// Bytes, then the end of the input; every wait for a sequence's next byte
// times out at a byte whose value is odd, so both paths are taken.
class FuzzBytes : public ByteSource {
public:
    FuzzBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    int next(int timeoutMs) override {
        if (at_ >= size_) return kEnd;
        if (timeoutMs >= 0 && (data_[at_] & 0x81) == 0x81) {
            ++at_;
            return kTimeout;
        }
        return data_[at_++];
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

void decodeAll(const std::uint8_t* data, std::size_t size, InputKind kind) {
    FuzzBytes bytes(data, size);
    KeyDecoder decoder(bytes, kind);
    std::size_t keys = 0;
    while (decoder.nextKey()) {
        if (++keys > size) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    decodeAll(data, size, InputKind::Pipe);
    decodeAll(data, size, InputKind::Terminal);
    return 0;
}
