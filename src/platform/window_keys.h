// The keys typed into the graphics window, on their way to the keyboard the
// program reads. The window's thread puts them in; the program's thread
// takes them out, waiting on wakeFd() beside its other input.
#pragma once

#include <deque>
#include <mutex>
#include <optional>

#include "platform/key_decoder.h"

class WindowKeys {
public:
    WindowKeys();
    ~WindowKeys();
    WindowKeys(const WindowKeys&) = delete;
    WindowKeys& operator=(const WindowKeys&) = delete;

    // While a window that gives keys is open.
    void setActive(bool active);
    bool active() const;

    void push(Key key);
    // The window's close button: the close key (Esc) while the program waits
    // for a key (at a prompt), nothing while it works (a change must not be
    // cut off).
    void requestClose();
    // What the close button types at the prompts from now on.
    void setCloseKey(Key key);
    std::optional<Key> pop();
    // Readable while keys are queued (and sometimes after; pop() tells);
    // -1 before a window was first active.
    int wakeFd() const { return pipe_[0]; }

    // Set by the keyboard while the program waits for a key.
    void setWaiting(bool waiting);

private:
    void wake();

    mutable std::mutex mutex_;
    std::deque<Key> keys_;
    bool active_ = false;
    bool waiting_ = false;
    Key closeKey_{kKeyEscape, 0};
    int pipe_[2] = {-1, -1};
};

WindowKeys& windowKeys();
