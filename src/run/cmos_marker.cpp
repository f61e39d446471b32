#include "run/cmos_marker.h"

#include "platform/cmos.h"

std::uint8_t cmosFailed = 0;

namespace {

bool isMarkerRegister(std::uint8_t index) {
    return index == kMarkerRegisterLow || index == kMarkerRegisterMiddle || index == kMarkerRegisterHigh;
}

}  // namespace

std::uint8_t cmosReadByte(std::uint8_t index) {
    cmosOutIndex(index);
    cmosIoDelay();
    return cmosInData();
}

void cmosWriteByte(std::uint8_t index, std::uint8_t value) {
    // The rest of the clock's memory belongs to the machine.
    if (!isMarkerRegister(index)) return;
    cmosOutIndex(index);
    cmosIoDelay();
    cmosOutData(value);
}

std::uint32_t readCmosMarker() {
    if (cmosFailed) return 0;
    const std::uint32_t low = cmosReadByte(kMarkerRegisterLow);
    const std::uint32_t middle = cmosReadByte(kMarkerRegisterMiddle);
    const std::uint32_t high = cmosReadByte(kMarkerRegisterHigh);
    return low + middle * 0x100 + high * 0x10000;
}

void writeCmosMarker(std::uint32_t value) {
    if (cmosFailed) return;
    // The step's sectors must be on the disks before its number is. The
    // machine's barrier stops the run itself when it cannot sync; a barrier
    // that reports failure instead leaves the marker where it was.
    if (!cmosBeforeMarkerWrite()) return;
    cmosWriteByte(kMarkerRegisterLow, static_cast<std::uint8_t>(value));
    cmosWriteByte(kMarkerRegisterMiddle, static_cast<std::uint8_t>(value >> 8));
    cmosWriteByte(kMarkerRegisterHigh, static_cast<std::uint8_t>(value >> 16));
    cmosAfterMarkerWrite();
}

void testCmos() {
    // A clock that failed stays failed for the run, and is left alone.
    if (cmosFailed) return;
    // Written and put back by the clock itself: a marker of the test value
    // left by a run killed in between would be taken for the user's.
    const std::uint8_t registers[] = {kMarkerRegisterLow, kMarkerRegisterMiddle, kMarkerRegisterHigh};
    const std::uint8_t testBytes[] = {static_cast<std::uint8_t>(kCmosTestValue),
                                      static_cast<std::uint8_t>(kCmosTestValue >> 8),
                                      static_cast<std::uint8_t>(kCmosTestValue >> 16)};
    cmosFailed = cmosRegistersKeep(registers, testBytes, 3) ? 0 : 1;
}
