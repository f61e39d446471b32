// A loop device of the machine's, for tests. The machine has few of them and
// every test run on it shares them, so a device is waited for when none is
// free, and a detached one is waited for until the kernel has let go of its
// file. Fixtures that take loop devices are listed in tests/CMakeLists.txt
// (TOLVANE_LOOP_DEVICE_TESTS), so that ctest never runs two of them at once.
#pragma once

#include <string>

class LoopDevice {
public:
    // losetup --find --show OPTIONS BACKING; no device when losetup refused
    // for another reason than a lack of free devices.
    LoopDevice(const std::string& backing, const std::string& options);
    ~LoopDevice() { detach(); }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    // losetup -d, then waits until the kernel no longer holds the backing
    // file: it lets go later than losetup returns (much later on a busy
    // machine), and until then the file is still attached, its last writes
    // perhaps not yet in it.
    void detach();
    // The same device over another file: another disk put in the same slot,
    // with the same device number. False when losetup refused.
    bool replaceBacking(const std::string& backing);

    const std::string& device() const { return device_; }
    bool attached() const { return !device_.empty(); }
    // loop0 for /dev/loop0.
    std::string name() const;

private:
    std::string device_;
};
