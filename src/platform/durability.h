// What a step's number promises: how far the disks are synced before a progress mark.
//
// ordered (default for image files): writes reach the page cache in program
// order, so a killed process never leaves the CMOS marker ahead of the data.
// durable (block devices, or --durable): in addition every disk written
// since the last barrier is synced (fdatasync) before the marker is written,
// so a power loss of the whole machine also leaves the marker at or behind
// the data. One mode holds for the whole machine: durable as soon as any
// attached disk is a block device or --durable is given.
#pragma once

enum class Durability { Ordered, Durable };

Durability durabilityMode();
// "ordered" or "durable", for the start-up log.
const char* durabilityModeName();
void setDurabilityMode(Durability mode);

// The executor calls this just before it writes the CMOS marker. In durable
// mode it syncs every disk written since the last barrier; in ordered mode
// it does nothing. False when a sync failed (the marker must then not move).
bool diskBarrier();
