/*
 * Keeps a copy of the last picture shown and counts shows; opening shows one.
 */
#include "platform/graphics_display.h"

bool MemoryDisplay::open(const Picture& first, std::string&) {
    open_ = true;
    show(first);
    return true;
}

void MemoryDisplay::show(const Picture& picture) {
    last_ = picture;
    ++shown_;
}
