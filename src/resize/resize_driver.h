// Menu operation 1: moving and resizing a partition, or moving the bounds
// of the primary extended partition. Checks the partition, works out the
// sizes its file system allows, lets the user place it, and has the plan
// journalled and carried out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "disk/model.h"
#include "exec/executor.h"
#include "resize/resize_plan.h"
#include "run/change_reporter.h"

// What the placement editor hands back once the user confirmed.
struct Placement {
    std::uint32_t newStart = 0;
    std::uint32_t newSize = 0;
    std::uint32_t newExtStart = 0;
    std::uint32_t newExtEnd = 0;
    // A GUID table's backup goes to the disk's end (an image grown past it).
    bool growTable = false;
};

// The editor: true when a placement was confirmed; it is then in
// `placement`.
using EditPlacement =
    std::function<bool(Partition& partition, std::uint32_t minSize, std::uint32_t maxSize, Placement& placement)>;

struct SizeLimits {
    std::uint32_t minSize = 0;
    std::uint32_t maxSize = 0;
};

// A partition whose file system was read completely and passed its checks:
// only then is what it holds in use known, and only then may it be resized.
bool resizeTrusted(const Partition& partition);
// The smallest size that holds the data in use as the planning will lay it
// out, and the largest the partition's kind of FAT can address; both the
// present size for a partition that may only be moved, both 0 for the
// primary extended partition.
SizeLimits sizeLimits(const Partition& partition);

// 1 when a change was journalled and carried out (the layout must be read
// again); 0 when refused, cancelled, or failed before the disk changed.
// The placement comes from `edit`, which sees the size limits; everything
// the operation says or asks goes through `reporter`.
int resizeMovePartition(Partition& partition, const EditPlacement& edit, ChangeReporter& reporter);
// Everything after the placement is chosen: the refusals of a placement
// that changes nothing or cannot be carried out soundly (outside the size
// limits or the disk among them), the plan, the journal and its execution.
ChangeResult carryOutPlacement(Partition& partition, const Placement& placement, ChangeReporter& reporter);
// What the checks before the editor find, in the order the screens tell it.
enum class MoveNotice : std::uint8_t {
    NotFat,
    NotMovable,
    NotResizable,
    // Resizable by its kind, but what its file system holds is not known.
    NotTrusted,
    // The partition of the drive the program runs from.
    RunsTheProgram,
};

struct MoveVerdict {
    bool allowed = true;
    std::vector<MoveNotice> notices;
};

// Whether the partition may be moved or resized, and what its user should
// hear first; each front end says it in its own words.
MoveVerdict checkMoveAllowed(const Partition& partition);
// A notice as the screens show it, before a key.
const char* moveNoticeText(MoveNotice notice);
// Whether a file system that has free clusters below its last one in use
// fails the walk that relocation needs (and why): it can then shrink only
// as far as its last cluster in use.
bool relocationRefused(const Partition& partition, std::string& reason);
// The same, said on the screens.
void reportUncheckedFileSystem(const Partition& partition, ChangeReporter& reporter);

// The whole plan for a confirmed placement, contents first, then tables.
// False when the placement cannot be carried out soundly. The planning
// brings the partition's records up to date as it goes.
bool planPlacement(ResizePlan& plan, Partition& partition, const Placement& placement);
// The same worked out on a copy of the partition's disk layout: the model
// stays as it was read. None when the placement cannot be carried out
// soundly.
std::optional<ResizePlan> planResize(const Partition& partition, const Placement& placement);
