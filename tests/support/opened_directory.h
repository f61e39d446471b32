// The program's directory opened for a test, as the machine opens it at
// start-up, and forgotten again at the end of the test's scope.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/program_files.h"

class OpenedProgramDirectory {
public:
    explicit OpenedProgramDirectory(const std::string& path) {
        std::string absolute, error;
        if (!openProgramDirectory(path, absolute, error)) throw std::runtime_error(error);
    }
    ~OpenedProgramDirectory() { closeProgramDirectory(); }
    OpenedProgramDirectory(const OpenedProgramDirectory&) = delete;
    OpenedProgramDirectory& operator=(const OpenedProgramDirectory&) = delete;
};
