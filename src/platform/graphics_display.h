// Where the graphics picture is shown: a window on the desktop (SDL2), or
// nowhere but memory (tests, and runs that only keep pictures as PNG files).
// The graphics layer opens one when a mode is entered and closes it when the
// mode is left.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One picture: colour indices and the colours they are shown in.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;         // width x height, row by row
    std::array<std::uint32_t, 16> palette{};  // index -> 0xRRGGBB
};

class GraphicsDisplay {
public:
    virtual ~GraphicsDisplay() = default;
    // Shows the first picture; false, with the reason, when there is no
    // display to show it on.
    virtual bool open(const Picture& first, std::string& reason) = 0;
    // A new picture (its size may differ from the last one's).
    virtual void show(const Picture& picture) = 0;
    virtual void close() = 0;
};

using DisplayFactory = std::function<std::unique_ptr<GraphicsDisplay>()>;

// Keeps the last picture in memory; opens always.
class MemoryDisplay : public GraphicsDisplay {
public:
    bool open(const Picture& first, std::string& reason) override;
    void show(const Picture& picture) override;
    void close() override { open_ = false; }
    bool isOpen() const { return open_; }
    const Picture& lastPicture() const { return last_; }
    int picturesShown() const { return shown_; }

private:
    bool open_ = false;
    Picture last_;
    int shown_ = 0;
};

// No display is reachable: every open fails with the reason given.
class UnavailableDisplay : public GraphicsDisplay {
public:
    explicit UnavailableDisplay(std::string reason) : reason_(std::move(reason)) {}
    bool open(const Picture&, std::string& reason) override {
        reason = reason_;
        return false;
    }
    void show(const Picture&) override {}
    void close() override {}

private:
    std::string reason_;
};
