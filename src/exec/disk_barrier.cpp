#include "exec/disk_barrier.h"

// Hook: until the platform offers its barrier, writes reach the images in
// program order through the page cache, which a killed process cannot
// reorder; only a power loss of the host could.
void diskBarrier() {}
