// The fixed table of structure faults the disk checks can raise.
#pragma once

#include <array>
#include <cstdint>

#include "disk/diagnostic_rows.h"

enum DiagnosticSeverity : std::uint16_t {
    SeverityFatal = 0,
    SeverityError = 1,
    SeverityWarning = 2,
};

// One row of the table. The number is what the user sees; errors and
// warnings are numbered separately.
struct Diagnostic {
    std::uint16_t severity;
    std::uint16_t number;
    const char* message;
};

constexpr std::uint16_t kDiagnosticRows = 26;
extern const std::array<Diagnostic, kDiagnosticRows> diagnosticTable;
static_assert(kRowGptBackupDamaged + 1 == kDiagnosticRows, "every row has a name");
