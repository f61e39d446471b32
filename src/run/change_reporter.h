// How an operation that changes disks tells its user what it does and asks
// what it may do. The screens show every text and wait for keys; a front
// end without a user answers from what it was told beforehand and prints.
#pragma once

#include <cstdint>
#include <string_view>

// How far a change has come. A move tells when it begins, after every piece
// it copies and when it ends; every record when it is done.
struct ChangeProgress {
    enum class Point : std::uint8_t { MoveBegins, PieceCopied, MoveEnds, RecordDone };
    Point point = Point::RecordDone;
    // The move under way, in sectors; what an earlier run copied counts as
    // done.
    std::uint32_t moveDone = 0;
    std::uint32_t moveTotal = 0;
    // The whole change, in bytes of all its records.
    std::uint64_t doneBytes = 0;
    std::uint64_t totalBytes = 0;
};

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
    virtual void progress(const ChangeProgress& progress) = 0;
    // What follows starts on a fresh page, where there are pages.
    virtual void newPage() = 0;
};
