// How an operation that changes disks tells its user what it does and asks
// what it may do. The screens show every text and wait for keys; a front
// end without a user answers from what it was told beforehand and prints.
#pragma once

#include <cstdint>
#include <string_view>

// The questions an operation asks, so that a front end can answer one
// without reading its text.
enum class Question : std::uint8_t {
    // Before the first step of a fresh journal: check first that every
    // sector it will touch reads and writes.
    SurfaceScan,
};

class ChangeReporter {
public:
    ChangeReporter() = default;
    ChangeReporter(const ChangeReporter&) = delete;
    ChangeReporter& operator=(const ChangeReporter&) = delete;
    virtual ~ChangeReporter() = default;

    // True for yes. The text is the whole question as the screens ask it.
    virtual bool confirm(Question question, std::string_view text) = 0;
    // A report the user must have seen before the operation goes on.
    virtual void acknowledge(std::string_view text) = 0;
    // What is being done; nothing waits for it.
    virtual void message(std::string_view text) = 0;
    // How far a change has come, in sectors of all its records.
    virtual void progress(std::uint64_t done, std::uint64_t total) = 0;
    // What follows starts on a fresh page, where there are pages.
    virtual void newPage() = 0;
};
