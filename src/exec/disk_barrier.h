// Crash safety rests on one order: a step's number reaches the CMOS marker
// only after the step's sector writes have reached the disk.
#pragma once

// Returns once every sector write issued so far is as durable as the
// machine promises; called before each write of the step marker.
void diskBarrier();
