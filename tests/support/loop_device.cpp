/*
 * Attaches, swaps and detaches a loop device by running losetup, retrying every 50 ms while its
 * output says no device is free. device_ holds the device path and is empty when none is attached.
 * The constructor and replaceBacking set it only on success, and detach clears it after waiting
 * for the device's sysfs backing_file entry to vanish.
 */
#include "support/loop_device.h"

#include <sys/stat.h>
#include <unistd.h>

#include "support/bios_disks.h"

namespace {

// Bounds on the waits: a device another test holds comes free within
// seconds; a machine where none ever does gets its failure, not a hang.
constexpr int kAttachAttempts = 600;
constexpr useconds_t kAttachPause = 50000;
constexpr int kReleaseChecks = 2000;
constexpr useconds_t kReleasePause = 10000;

bool noneFree(const std::string& message) {
    return message.find("unused loop device") != std::string::npos ||
           message.find("free loop device") != std::string::npos ||
           message.find("Device or resource busy") != std::string::npos;
}

}  // namespace

LoopDevice::LoopDevice(const std::string& backing, const std::string& options) {
    for (int attempt = 0; attempt < kAttachAttempts; ++attempt) {
        const std::string output = commandOutput("losetup --find --show " + options + " " + backing + " 2>&1");
        // Only a single line starting with /dev/loop counts as a device; any other output,
        // including a warning printed beside the name, is a refusal.
        if (output.rfind("/dev/loop", 0) == 0 && output.find('\n') == std::string::npos) {
            device_ = output;
            return;
        }
        if (!noneFree(output)) return;
        ::usleep(kAttachPause);
    }
}

bool LoopDevice::replaceBacking(const std::string& backing) {
    const std::string device = device_;
    detach();
    for (int attempt = 0; attempt < kAttachAttempts; ++attempt) {
        const std::string output = commandOutput("losetup " + device + " " + backing + " 2>&1");
        if (output.empty()) {
            device_ = device;
            return true;
        }
        if (!noneFree(output)) return false;
        ::usleep(kAttachPause);
    }
    return false;
}

// For /dev/loop3 this gives loop3.
std::string LoopDevice::name() const { return device_.substr(device_.rfind('/') + 1); }

void LoopDevice::detach() {
    if (device_.empty()) return;
    runCommand("losetup -d " + device_ + " 2>/dev/null");
    const std::string backing = "/sys/block/" + name() + "/loop/backing_file";
    struct stat info {};
    for (int check = 0; check < kReleaseChecks && ::stat(backing.c_str(), &info) == 0; ++check) {
        ::usleep(kReleasePause);
    }
    // Cleared even when the wait ran out, so the destructor's later detach does nothing.
    device_.clear();
}
