#include "shell/main_menu.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "disk/model.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "run/output.h"
#include "resize/resize_driver.h"
#include "shell/cluster_size_dialog.h"
#include "shell/partition_info.h"

namespace {

constexpr std::size_t kMostDigits = 3;

const char* operationText(char key) {
    switch (key) {
        case '1': return "resize.";
        case '2': return "change its cluster size.";
        default: return "analyze.";
    }
}

char kindFlag(const Partition& p) {
    if (p.table->sectorLba != 0) return 'L';
    return p.isExtended ? 'E' : 'P';
}

void showListRow(int number, const Partition& p) {
    char typeName[kTypeNameSize];
    char letter = '-';
    char afterLetter = ' ';
    char serial[16] = "    -   ";
    if (p.fatInfo != nullptr) {
        if (p.fatInfo->dosDrive != nullptr) letter = static_cast<char>(p.fatInfo->dosDrive->letter);
        afterLetter = ':';
        std::snprintf(serial, sizeof serial, "%08lX", static_cast<unsigned long>(p.fatInfo->serialNumber));
    }
    consolePrintf("%2i  %c%c%c%c   %u   %-30s   %c%c   %8s  %5luMB\n\r", number, kindFlag(p),
                  p.incompatible ? '!' : ' ', p.resizable ? '*' : ' ', p.movable ? '#' : ' ',
                  static_cast<unsigned>(p.table->disk->driveNumber - kFirstHardDisk),
                  partitionTypeName(p.type, typeName), letter, afterLetter, serial,
                  static_cast<unsigned long>(p.sectorCount >> 11));
}

// The partitions offered, in list order: those of faulty disks are left out.
std::vector<Partition*> listPartitions() {
    std::vector<Partition*> listed;
    for (Partition* p = partitionList; p != nullptr; p = p->next) {
        if (!p->table->disk->faulty) listed.push_back(p);
    }
    return listed;
}

// Up to three digits, read as formatted input reads "%i" (a leading 0 makes
// them octal). 0 when the user cancelled.
long readPartitionNumber() {
    std::string digits;
    for (;;) {
        // An extended key comes back as 0 and matches nothing below.
        const int key = waitForKey();
        if (key >= '0' && key <= '9' && digits.size() < kMostDigits) {
            digits += static_cast<char>(key);
            consolePutChar(static_cast<std::uint8_t>(key));
        } else if (key == kKeyEscape) {
            return 0;
        } else if (key == kKeyBackspace && !digits.empty()) {
            consoleWrite("\b \b");
            digits.pop_back();
        } else if (key == kKeyEnter) {
            return digits.empty() ? 0 : std::strtol(digits.c_str(), nullptr, 0);
        }
    }
}

int runOperation(char operationKey, Partition& partition) {
    switch (operationKey) {
        case '1': return resizeMovePartition(partition);
        case '2': return changeClusterSize(partition);
        default: return partitionInformation(partition);
    }
}

}  // namespace

MenuResult mainMenu() {
    clearScreen();
    showBanner();
    standardOutput("\n\t1. Resize/Move a partition\n"
                   "\t2. Change a FAT16 partition's cluster size (Destructive)\n"
                   "\t3. Partition information\n"
                   "\t4. Exit\n"
                   "\n\nPlease make your choice");
    for (;;) {
        const int key = waitForKey();
        if (key == '4') return static_cast<MenuResult>(ExitNoRestart - changesMade);
        if (key >= '1' && key <= '3') {
            std::fprintf(logFile, "User command %c at main menu\n", key);
            return static_cast<MenuResult>(selectPartition(static_cast<char>(key)));
        }
    }
}

int selectPartition(char operationKey) {
    clearScreen();
    showBanner();
    standardPrintf("\nPlease select a partition to %s Available partitions are:\n\n", operationText(operationKey));
    standardOutput("No. Flags Disk System Type                    Letter Serial #     Size\n\n");
    setHighIntensity();
    const std::vector<Partition*> listed = listPartitions();
    for (std::size_t i = 0; i < listed.size(); ++i) showListRow(static_cast<int>(i + 1), *listed[i]);
    setNormalAttribute();
    standardOutput("\nPartition flags:\t!=Incompatible\t*=Resizable\t#=Movable\n"
                   "\t\t\tP=Primary\tL=Logical\tE=Extended\n"
                   "\nPlease choose a partition: ");
    const long chosen = readPartitionNumber();
    if (chosen < 1 || chosen > static_cast<long>(listed.size())) {
        clearScreen();
        return 0;
    }
    std::fprintf(logFile, "Partition selected: %i\n", static_cast<int>(chosen));
    return runOperation(operationKey, *listed[static_cast<std::size_t>(chosen - 1)]);
}
