/*
 * Shows pictures in an SDL window run on a thread of its own, and turns the window's keyboard
 * input into BIOS-style Key values pushed to windowKeys(). open starts the thread and waits until
 * it reports whether the window was made. show leaves the newest picture in a slot guarded by a
 * mutex and wakes the thread with a registered SDL event. The thread's loop handles events,
 * converts any pending picture into a texture and redraws. close sets the stop flag, wakes the
 * thread and joins it.
 */
#include "platform/sdl_window.h"

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "platform/cp437.h"
#include "platform/window_keys.h"

namespace {

constexpr int kMaxScale = 8;
constexpr const char* kTitle = "Tolvane";

// The lead byte decides how many continuation bytes follow; its payload mask is 0x3F >> more. For
// example, "é" (C3 A9) gives (0x03 << 6) | 0x29 = 0xE9. Decoding stops early at the end of the
// text, and at is left past the bytes used.
std::uint32_t decodeUtf8(const std::string& text, std::size_t& at) {
    const auto lead = static_cast<std::uint8_t>(text[at++]);
    int more = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    std::uint32_t codePoint = more == 0 ? lead : lead & (0x3F >> more);
    for (; more > 0 && at < text.size(); --more) codePoint = codePoint << 6 | (static_cast<std::uint8_t>(text[at++]) & 0x3F);
    return codePoint;
}

// Built once from codes 0x20 to 0xFF. emplace keeps the first code for any code point that appears
// twice.
const std::map<std::uint32_t, std::uint8_t>& unicodeToCp437() {
    static const std::map<std::uint32_t, std::uint8_t> table = [] {
        std::map<std::uint32_t, std::uint8_t> result;
        for (int c = 0x20; c < 0x100; ++c) {
            const std::string glyph = cp437ToUtf8(static_cast<std::uint8_t>(c));
            std::size_t at = 0;
            result.emplace(decodeUtf8(glyph, at), static_cast<std::uint8_t>(c));
        }
        return result;
    }();
    return table;
}

// An extended key: character 0 with the scan code.
Key extendedKey(std::uint8_t scanCode) { return Key{0, scanCode}; }

// The keys of the cursor block, and the keypad's when Num Lock is off.
std::optional<std::uint8_t> cursorScanCode(std::int32_t code, bool numLock) {
    switch (code) {
        case SDLK_LEFT: return ScanLeft;
        case SDLK_RIGHT: return ScanRight;
        case SDLK_UP: return ScanUp;
        case SDLK_DOWN: return ScanDown;
        case SDLK_HOME: return ScanHome;
        case SDLK_END: return ScanEnd;
        case SDLK_PAGEUP: return ScanPageUp;
        case SDLK_PAGEDOWN: return ScanPageDown;
        case SDLK_INSERT: return ScanInsert;
        case SDLK_DELETE: return ScanDelete;
        default: break;
    }
    // Keypad digits act as cursor keys only when Num Lock is off.
    if (numLock) return std::nullopt;
    switch (code) {
        case SDLK_KP_4: return ScanLeft;
        case SDLK_KP_6: return ScanRight;
        case SDLK_KP_8: return ScanUp;
        case SDLK_KP_2: return ScanDown;
        case SDLK_KP_7: return ScanHome;
        case SDLK_KP_1: return ScanEnd;
        case SDLK_KP_9: return ScanPageUp;
        case SDLK_KP_3: return ScanPageDown;
        case SDLK_KP_0: return ScanInsert;
        case SDLK_KP_PERIOD: return ScanDelete;
        default: return std::nullopt;
    }
}

// Ctrl with a cursor key, as the BIOS codes them.
std::optional<std::uint8_t> controlCursorScanCode(std::uint8_t scanCode) {
    switch (scanCode) {
        case ScanLeft: return ScanCtrlLeft;
        case ScanRight: return ScanCtrlRight;
        case ScanHome: return 0x77;
        case ScanEnd: return 0x75;
        case ScanPageUp: return 0x84;
        case ScanPageDown: return 0x76;
        default: return std::nullopt;
    }
}

}  // namespace

// For example, a 640x400 picture in a 1728x972 area gives min(2, 2) = 2. The result is clamped to
// 1..8, and a zero or negative picture size gives 1.
int fittingScale(int width, int height, int usableWidth, int usableHeight) {
    if (width <= 0 || height <= 0) return 1;
    return std::clamp(std::min(usableWidth / width, usableHeight / height), 1, kMaxScale);
}

std::optional<std::uint8_t> cp437ForCodePoint(std::uint32_t codePoint) {
    const auto& table = unicodeToCp437();
    const auto found = table.find(codePoint);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

std::optional<Key> biosKeyForWindowKey(std::int32_t code, WindowKeyModifiers modifiers) {
    // Any key with Alt held yields nothing.
    if (modifiers.alt) return std::nullopt;
    if (const auto scan = cursorScanCode(code, modifiers.numLock)) {
        if (!modifiers.control) return extendedKey(*scan);
        if (const auto controlled = controlCursorScanCode(*scan)) return extendedKey(*controlled);
        return extendedKey(*scan);
    }
    switch (code) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER: return Key{kKeyEnter, 0};
        case SDLK_ESCAPE: return Key{kKeyEscape, 0};
        case SDLK_BACKSPACE: return Key{kKeyBackspace, 0};
        case SDLK_TAB: return modifiers.shift ? extendedKey(ScanShiftTab) : Key{0x09, 0};
        default: break;
    }
    // F1 to F10 are consecutive, so F3 gives 0x3B + 2 = 0x3D.
    if (code >= SDLK_F1 && code <= SDLK_F10) return extendedKey(static_cast<std::uint8_t>(0x3B + (code - SDLK_F1)));
    if (code == SDLK_F11) return extendedKey(0x85);
    if (code == SDLK_F12) return extendedKey(0x86);
    // Ctrl with a letter is its control character (Ctrl-C is 03h).
    if (modifiers.control && code >= SDLK_a && code <= SDLK_z) {
        return Key{static_cast<std::uint8_t>(code - SDLK_a + 1), 0};
    }
    // Printable keys end here with nothing: their characters arrive as SDL_TEXTINPUT, which handle
    // pushes, so each is pushed only once.
    return std::nullopt;
}

namespace {

class WindowDisplay : public GraphicsDisplay {
public:
    explicit WindowDisplay(int scale) : requestedScale_(scale) {}
    ~WindowDisplay() override { close(); }

    bool open(const Picture& first, std::string& reason) override {
        // The first picture is left pending before the thread starts, so run() can size the window
        // from it.
        pending_ = first;
        hasPending_ = true;
        // The keys' way in is ready before the window can take any.
        windowKeys().setActive(true);
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        // Waits until reportStart sets startDone_, which happens on success and on every failure
        // path in run().
        started_.wait(lock, [this] { return startDone_; });
        if (!startOk_) {
            lock.unlock();
            thread_.join();
            windowKeys().setActive(false);
            reason = startError_;
            return false;
        }
        // Whoever started the program from a terminal looks there first.
        if (::isatty(STDERR_FILENO)) std::fputs("tolvane: the screens are in the window \"Tolvane\"\r\n", stderr);
        return true;
    }

    void show(const Picture& picture) override {
        {
            std::lock_guard lock(mutex_);
            // Only the newest picture is kept; one the thread has not taken yet is replaced.
            pending_ = picture;
            hasPending_ = true;
        }
        wakeThread();
    }

    void close() override {
        if (!thread_.joinable()) return;
        windowKeys().setActive(false);
        stop_ = true;
        // The wake event lets SDL_WaitEventTimeout return at once instead of after up to 200 ms.
        wakeThread();
        thread_.join();
    }

private:
    void wakeThread() {
        // Pushes the event type registered in run(), which lets a thread other than the window's
        // wake its wait.
        SDL_Event event{};
        event.type = wakeEvent_;
        SDL_PushEvent(&event);
    }

    void reportStart(bool ok, const std::string& error) {
        std::lock_guard lock(mutex_);
        startOk_ = ok;
        startError_ = error;
        startDone_ = true;
        started_.notify_all();
    }

    bool createWindow(const Picture& first) {
        int scale = requestedScale_;
        // A scale of zero or less means fit the display. If the usable bounds cannot be read, they
        // fall back to the picture's size; 9/10 of that divided by the size is 0, which becomes
        // scale 1.
        if (scale <= 0) {
            SDL_Rect usable{0, 0, first.width, first.height};
            if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = SDL_Rect{0, 0, first.width, first.height};
            // A tenth is left for the window's frame and title.
            scale = fittingScale(first.width, first.height, usable.w * 9 / 10, usable.h * 9 / 10);
        }
        scale_ = std::clamp(scale, 1, kMaxScale);
        window_ = SDL_CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, first.width * scale_,
                                   first.height * scale_, SDL_WINDOW_RESIZABLE);
        if (window_ == nullptr) return false;
        // A software renderer, so no graphics driver is needed.
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        return renderer_ != nullptr;
    }

    void run() {
        // Hints are set before the video subsystem starts, which is when they take effect.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            const std::string error = SDL_GetError();
            SDL_Quit();
            reportStart(false, error);
            return;
        }
        // SDL_RegisterEvents returns (Uint32)-1 when no event type is left, and that is treated as
        // a start failure.
        wakeEvent_ = SDL_RegisterEvents(1);
        Picture first;
        {
            std::lock_guard lock(mutex_);
            first = pending_;
        }
        if (wakeEvent_ == static_cast<Uint32>(-1) || !createWindow(first)) {
            const std::string error = SDL_GetError();
            destroy();
            reportStart(false, error);
            return;
        }
        // Without text input no SDL_TEXTINPUT events arrive, and printable keys would produce
        // nothing.
        SDL_StartTextInput();
        reportStart(true, "");
        loop();
        // Teardown happens on the same thread that made the window.
        destroy();
    }

    void loop() {
        while (!stop_) {
            SDL_Event event;
            bool redraw = false;
            if (SDL_WaitEventTimeout(&event, 200)) {
                // handle is called before the ||, so every event is handled even after one has
                // already asked for a redraw. The inner loop drains the whole queue, so a batch of
                // events leads to one redraw.
                do redraw = handle(event) || redraw;
                while (SDL_PollEvent(&event));
            }
            // Runs on every round, including a 200 ms timeout, so a pending picture is taken even
            // when no event arrived.
            redraw = takePicture() || redraw;
            if (redraw) render();
        }
    }

    // True when the window must be drawn again.
    bool handle(const SDL_Event& event) {
        switch (event.type) {
            // The close button comes as the window's close event (SDL_QUIT
            // that follows it for the last window is the same click).
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) windowKeys().requestClose();
                // Exposure and resizing need a redraw; the close button only passes a close
                // request to the key queue.
                return event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                       event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED;
            case SDL_TEXTINPUT: {
                const std::string text = event.text.text;
                for (std::size_t at = 0; at < text.size();) {
                    // Code points with no CP437 character are dropped.
                    if (const auto character = cp437ForCodePoint(decodeUtf8(text, at))) {
                        windowKeys().push(Key{*character, 0});
                    }
                }
                return false;
            }
            case SDL_KEYDOWN: {
                const Uint16 mod = event.key.keysym.mod;
                const WindowKeyModifiers modifiers{(mod & KMOD_CTRL) != 0, (mod & KMOD_SHIFT) != 0,
                                                   (mod & KMOD_ALT) != 0, (mod & KMOD_NUM) != 0};
                if (const auto key = biosKeyForWindowKey(event.key.keysym.sym, modifiers)) windowKeys().push(*key);
                // Key presses never change the picture, so they never ask for a redraw.
                return false;
            }
            default:
                return false;
        }
    }

    // Moves a new picture into the texture; true when there was one.
    bool takePicture() {
        Picture picture;
        {
            std::lock_guard lock(mutex_);
            if (!hasPending_) return false;
            // The picture is moved out under the lock, so the pixel conversion below runs without
            // holding it.
            picture = std::move(pending_);
            hasPending_ = false;
        }
        if (texture_ == nullptr || picture.width != textureWidth_ || picture.height != textureHeight_) {
            if (texture_ != nullptr) SDL_DestroyTexture(texture_);
            texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                         picture.width, picture.height);
            if (texture_ == nullptr) return false;
            // The window is resized only when a texture existed before, since createWindow already
            // sized it for the first picture.
            if (textureWidth_ != 0) SDL_SetWindowSize(window_, picture.width * scale_, picture.height * scale_);
            textureWidth_ = picture.width;
            textureHeight_ = picture.height;
            // A logical size with integer scaling keeps the picture's pixels whole, and centred,
            // when the window is resized.
            SDL_RenderSetLogicalSize(renderer_, picture.width, picture.height);
            SDL_RenderSetIntegerScale(renderer_, SDL_TRUE);
        }
        void* pixels = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) != 0) return false;
        for (int y = 0; y < picture.height; ++y) {
            // Rows are addressed by pitch, which may be larger than width x 4.
            auto* row = reinterpret_cast<Uint32*>(static_cast<std::uint8_t*>(pixels) + static_cast<std::ptrdiff_t>(y) * pitch);
            for (int x = 0; x < picture.width; ++x) {
                // The low four bits select the palette entry, and alpha is set to opaque for
                // ARGB8888.
                row[x] = 0xFF000000u | picture.palette[picture.pixels[static_cast<std::size_t>(y) * picture.width + x] & 0x0F];
            }
        }
        SDL_UnlockTexture(texture_);
        return true;
    }

    void render() {
        if (texture_ == nullptr) return;
        // The black clear fills the bars left around the integer-scaled picture.
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        SDL_RenderPresent(renderer_);
    }

    void destroy() {
        SDL_StopTextInput();
        if (texture_ != nullptr) SDL_DestroyTexture(texture_);
        if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
        if (window_ != nullptr) SDL_DestroyWindow(window_);
        texture_ = nullptr;
        renderer_ = nullptr;
        window_ = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_Quit();
    }

    // Zero or less means the scale is chosen from the display at start.
    int requestedScale_;
    int scale_ = 1;
    std::thread thread_;
    // Set by close on the caller's thread and read by the window's loop.
    std::atomic<bool> stop_{false};
    // Written by the window thread when it registers the event, and read by show and close on
    // other threads.
    std::atomic<Uint32> wakeEvent_{0};

    // Guards the start fields and the pending picture.
    std::mutex mutex_;
    std::condition_variable started_;
    bool startDone_ = false;
    bool startOk_ = false;
    std::string startError_;
    Picture pending_;
    bool hasPending_ = false;

    // The window's thread alone uses these.
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    // 0 until the first texture is made, which is how takePicture recognises the first picture.
    int textureWidth_ = 0;
    int textureHeight_ = 0;
};

}  // namespace

// Nothing is opened until open is called.
std::unique_ptr<GraphicsDisplay> makeWindowDisplay(int scale) { return std::make_unique<WindowDisplay>(scale); }
