// The documents the program's screens name (ZONDRA.1ST, MERIWOLD.LST,
// GRAVOLT.DOC, KESTRAVO.DOC). They are compiled into the program from docs/
// of the source tree, so a run needs no installed copy to find them.
#pragma once

#include <span>
#include <string>
#include <string_view>

struct ShippedDocument {
    const char* name;       // as the screens spell it
    std::string_view text;  // DOS line ends
};

std::span<const ShippedDocument> shippedDocuments();

// Writes each shipped document that is missing from the opened program
// directory (`directory` names it in messages) into it; one present is left as it is (the user may have kept notes in
// it). Failures are reported on standard error and do not stop the run.
void copyMissingDocuments(const std::string& directory);
