/*
 * Drains diagnosticList, printing each event's table row and its disk, partition or sector to both
 * the screen and the log. If any plain event was printed, the report announces the exit and waits
 * for a key. Otherwise it asks whether to continue despite the faults. In both cases outputMode
 * returns to ScreenOnly, and the return value tells the caller whether to stop.
 */
#include "shell/diagnostics_report.h"

#include <string>

#include "disk/diagnostics.h"
#include "disk/model.h"
#include "platform/console.h"
#include "run/output.h"
#include "shell/partition_list.h"

namespace {

// Any severity other than error or warning reads as "Fatal".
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

// The partitions' numbers count the links between extended boot records;
// where the partition list shows another number, the line says which.
std::string noteOn(const Partition* partition) {
    // An empty note adds nothing; otherwise the note is wrapped as " (note)".
    const std::string note = partition != nullptr ? listNote(*partition) : "";
    return note.empty() ? note : " (" + note + ")";
}

// Both notes give " (5: …; 6: …)", and a single note is shown without the separator.
std::string noteOnPair(const Partition* first, const Partition* second) {
    std::string notes;
    for (const Partition* p : {first, second}) {
        const std::string note = p != nullptr ? listNote(*p) : "";
        if (note.empty()) continue;
        notes += (notes.empty() ? "" : "; ") + std::to_string(p->number) + ": " + note;
    }
    return notes.empty() ? notes : " (" + notes + ")";
}

void printDiagnostic(const DiagnosticEvent& event) {
    // An index past the table prints nothing, but the event is still removed by the caller.
    if (event.rowIndex >= kDiagnosticRows) return;
    const Diagnostic& row = diagnosticTable[event.rowIndex];
    const char* label = severityLabel(row.severity);
    const unsigned number = row.number;
    const unsigned long sector = event.sector;
    switch (event.kind) {
        // A plain event is always labelled Fatal, whatever its row's severity.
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
            logPrintf("%s %u: %s\n\tOffending partition: %u%s\n", label, number, row.message,
                      numberOf(event.partition), noteOn(event.partition).c_str());
            break;
        case DiagPartitionSector:
            logPrintf("%s %u: %s\n\tOffending partition: %u%s at sector %lu\n", label, number, row.message,
                      numberOf(event.partition), noteOn(event.partition).c_str(), sector);
            break;
        case DiagPartitionPair:
            logPrintf("%s %u: %s\n\tOffending partitions: %u and %u%s\n", label, number, row.message,
                      numberOf(event.partition), numberOf(event.otherPartition),
                      noteOnPair(event.partition, event.otherPartition).c_str());
            break;
        default:
            break;
    }
}

// Always returns true, so a fatal report stops the program without asking.
bool announceExit() {
    standardOutput("\nTolvane will now exit. Press any key...");
    waitForKey();
    standardOutput("\n\n");
    outputMode = ScreenOnly;
    return true;
}

bool askToGoOn() {
    standardOutput("\nDo you want to ignore these errors or warnings and continue? You must be\n");
    standardOutput("ABSOLUTELY sure that you know what you're doing (refer to GRAVOLT.DOC\n");
    standardOutput("if you have any doubts of what to do). Press Y or N (N will exit): ");
    const int answer = waitForYesOrNo();
    consolePutChar(static_cast<std::uint8_t>(answer));
    standardOutput("\n\n");
    outputMode = ScreenOnly;
    // Any answer other than yes stops the program.
    return !isYes(answer);
}

}  // namespace

bool reportDiagnostics() {
    // Everything printed from here on, including the closing prompt, also goes to the log.
    outputMode = ScreenAndLog;
    bool fatal = false;
    while (!diagnosticList.empty()) {
        // The reference is used before pop_front, because it would no longer be valid after the
        // pop.
        const DiagnosticEvent& event = diagnosticList.front();
        printDiagnostic(event);
        // One plain event makes the whole report fatal, but the remaining events are still printed
        // and removed.
        if (event.kind == DiagPlain) fatal = true;
        diagnosticList.pop_front();
    }
    if (fatal) return announceExit();
    return askToGoOn();
}
