/*
 * Queues the window's keys under a mutex and signals them through a non-blocking pipe. push and
 * requestClose write one byte after unlocking, and pop drains the pipe before it takes a key.
 * While keys remain after a pop, pop writes a byte again, so the read end stays readable as long
 * as the queue holds any.
 */
#include "platform/window_keys.h"

#include <fcntl.h>
#include <unistd.h>

WindowKeys::WindowKeys() = default;

WindowKeys::~WindowKeys() {
    for (int fd : pipe_) {
        if (fd >= 0) ::close(fd);
    }
}

void WindowKeys::setActive(bool active) {
    std::lock_guard lock(mutex_);
    // The wake-up pipe exists from the first window on: a run without one
    // holds no descriptors for it.
    if (active && pipe_[0] < 0 && ::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0) pipe_[0] = pipe_[1] = -1;
    active_ = active;
    if (!active) keys_.clear();
}

bool WindowKeys::active() const {
    std::lock_guard lock(mutex_);
    return active_;
}

void WindowKeys::wake() {
    // With no pipe yet, or after pipe2 failed, keys are still queued, and pop finds them.
    if (pipe_[1] < 0) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(pipe_[1], &byte, 1);
}

void WindowKeys::push(Key key) {
    {
        std::lock_guard lock(mutex_);
        keys_.push_back(key);
    }
    wake();
}

void WindowKeys::requestClose() {
    {
        std::lock_guard lock(mutex_);
        if (!waiting_) return;
        keys_.push_back(closeKey_);
    }
    wake();
}

void WindowKeys::setCloseKey(Key key) {
    std::lock_guard lock(mutex_);
    closeKey_ = key;
}

std::optional<Key> WindowKeys::pop() {
    char drained[64];
    // The pipe is non-blocking, so this loop ends as soon as the pipe is empty.
    while (pipe_[0] >= 0 && ::read(pipe_[0], drained, sizeof drained) > 0) {
    }
    std::lock_guard lock(mutex_);
    if (keys_.empty()) return std::nullopt;
    const Key key = keys_.front();
    keys_.pop_front();
    if (!keys_.empty()) wake();
    return key;
}

void WindowKeys::setWaiting(bool waiting) {
    std::lock_guard lock(mutex_);
    waiting_ = waiting;
}

WindowKeys& windowKeys() {
    // Outlives the window's thread, which is stopped by an exit handler.
    static WindowKeys& keys = *new WindowKeys;
    return keys;
}
