#include "platform/documents.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/program_files.h"

namespace {

// Written under a temporary name first, so that a run cut off half-way never
// leaves a truncated document that would count as present; one that is
// there, whatever it is, is left alone.
bool copyDocument(const ShippedDocument& document) {
    if (programFileExists(document.name)) return true;
    return writeProgramFile(document.name, document.text, FileReaders::Everyone, true) || errno == EEXIST;
}

}  // namespace

void copyMissingDocuments(const std::string& directory) {
    for (const ShippedDocument& document : shippedDocuments()) {
        if (!copyDocument(document)) {
            std::fprintf(stderr, "tolvane: cannot write %s into %s: %s\n", document.name, directory.c_str(),
                         std::strerror(errno));
        }
    }
}
