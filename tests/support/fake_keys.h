// An in-memory key source for tests that run program routines in-process.
#pragma once

#include <string>
#include <utility>

#include "platform/key_decoder.h"

// Bytes as a script would pipe them. A '\x01' in the text stands for a pause
// longer than a terminal's escape timeout (delivered as a timeout).
class ScriptedBytes : public ByteSource {
public:
    explicit ScriptedBytes(std::string bytes) : bytes_(std::move(bytes)) {}
    int next(int timeoutMs) override {
        if (position_ < bytes_.size() && bytes_[position_] == '\x01') {
            ++position_;
            if (timeoutMs >= 0) return kTimeout;
        }
        if (position_ >= bytes_.size()) return kEnd;
        return static_cast<unsigned char>(bytes_[position_++]);
    }

private:
    std::string bytes_;
    std::size_t position_ = 0;
};
