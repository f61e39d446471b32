/*
 * Defines the diagnostics table that raised diagnostics refer to by row index. Each row's position
 * must equal the kRow constant of the same meaning, so a row's severity, user-visible number and
 * message are found by that index alone.
 */
#include "disk/diagnostics.h"


// The order is the fatal row, then errors numbered 1 to 12, then warnings numbered 1 to 9. A row
// inserted anywhere shifts every later index, so the kRow constants must shift with it.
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
