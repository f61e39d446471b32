#include "disk/diagnostics.h"

#include "disk/model.h"
#include "platform/console.h"
#include "run/output.h"

const std::array<Diagnostic, kDiagnosticRows> diagnosticTable{{
    {SeverityFatal, 1, "No disks detected"},
    {SeverityError, 1, "Disk read verification failed"},
    {SeverityError, 2, "Sector size other than 512 bytes"},
    {SeverityError, 3, "More than one extended partition exist"},
    {SeverityError, 4, "System sector read failed"},
    {SeverityError, 5, "Incompatible extended partition chain"},
    {SeverityError, 6, "System sector signature not found"},
    {SeverityError, 7, "Overlapping partitions found"},
    {SeverityError, 8, "FAT partition damaged or not formated"},
    {SeverityError, 9, "Partition extends outside disk limits"},
    {SeverityError, 10, "CHS values are invalid"},
    {SeverityError, 11, "Filesystem sector read failed"},
    {SeverityError, 12, "Filesystem size exceeds partition boundaries"},
    {SeverityWarning, 1, "Reported sector size other than 512 bytes"},
    {SeverityWarning, 2, "CHS values do not match absolute start/size values"},
    {SeverityWarning, 3, "Bad filesystem ID string / unknown filesystem type"},
    {SeverityWarning, 4, "Filesystem ID string incorrect"},
    {SeverityWarning, 5, "False sectors per track / head value in boot sector"},
    {SeverityWarning, 6, "FAT signature bad or missing"},
    {SeverityWarning, 7, "Bad media descriptor"},
    {SeverityWarning, 8, "Hidden sectors value incorrect"},
    {SeverityWarning, 9, "FAT32 Mirroring disabled"},
}};

namespace {

const char* severityLabel(std::uint16_t severity) {
    switch (severity) {
        case SeverityError: return "Error";
        case SeverityWarning: return "Warning";
        default: return "Fatal";
    }
}

// A raiser always names what its kind needs; a missing one prints as 0
// rather than bringing the report down.
unsigned driveOf(const DiagnosticEvent& event) { return event.disk != nullptr ? event.disk->driveNumber : 0u; }
unsigned numberOf(const Partition* partition) { return partition != nullptr ? partition->number : 0u; }

void printDiagnostic(const DiagnosticEvent& event) {
    if (event.rowIndex >= kDiagnosticRows) return;
    const Diagnostic& row = diagnosticTable[event.rowIndex];
    const char* label = severityLabel(row.severity);
    const unsigned number = row.number;
    const unsigned long sector = event.sector;
    switch (event.kind) {
        case DiagPlain:
            logPrintf("Fatal %u: %s\n", number, row.message);
            break;
        case DiagDisk:
            logPrintf("%s %u: %s\n\tOffending disk: 0x%X\n", label, number, row.message, driveOf(event));
            break;
        case DiagDiskSector:
            logPrintf("%s %u: %s\n\tOffending disk: 0x%X at sector %lu\n", label, number, row.message,
                      driveOf(event), sector);
            break;
        case DiagPartition:
            logPrintf("%s %u: %s\n\tOffending partition: %u\n", label, number, row.message,
                      numberOf(event.partition));
            break;
        case DiagPartitionSector:
            logPrintf("%s %u: %s\n\tOffending partition: %u at sector %lu\n", label, number, row.message,
                      numberOf(event.partition), sector);
            break;
        case DiagPartitionPair:
            logPrintf("%s %u: %s\n\tOffending partitions: %u and %u\n", label, number, row.message,
                      numberOf(event.partition), numberOf(event.otherPartition));
            break;
        default:
            break;
    }
}

bool announceExit() {
    standardOutput("\nTolvane will now exit. Press any key...");
    waitForKey();
    standardOutput("\n\n");
    outputMode = ScreenOnly;
    return true;
}

bool isAnswer(int key) { return key == 'Y' || key == 'y' || key == 'N' || key == 'n'; }

// Other keys are ignored. An extended key's scan code is taken with it, so
// that a function key whose code happens to be a letter is no answer.
int readAnswer() {
    for (;;) {
        const int key = waitForKey();
        if (isAnswer(key)) return key;
    }
}

bool askToGoOn() {
    standardOutput("\nDo you want to ignore these errors or warnings and continue? You must be\n");
    standardOutput("ABSOLUTELY sure that you know what you're doing (refer to GRAVOLT.DOC\n");
    standardOutput("if you have any doubts of what to do). Press Y or N (N will exit): ");
    const int answer = readAnswer();
    consolePutChar(static_cast<std::uint8_t>(answer));
    standardOutput("\n\n");
    outputMode = ScreenOnly;
    return answer == 'N' || answer == 'n';
}

}  // namespace

bool reportDiagnostics() {
    outputMode = ScreenAndLog;
    bool fatal = false;
    while (!diagnosticList.empty()) {
        const DiagnosticEvent& event = diagnosticList.front();
        printDiagnostic(event);
        if (event.kind == DiagPlain) fatal = true;
        diagnosticList.pop_front();
    }
    if (fatal) return announceExit();
    return askToGoOn();
}
