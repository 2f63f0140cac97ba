// What the capbokeh program does for a parsed command line.
#pragma once

#include <ostream>

#include "CommandLine.h"

namespace capbokeh {

// Runs demo or run; progress lines go to progress, request failures to errors. Returns the exit
// status (0 every request gave ret:0, 1 otherwise); throws HostError for failures before any
// request, such as a bad file or field.
int RunCommand(const Options& options, std::ostream& progress, std::ostream& errors);

// The build's sysroot beside the program (<program dir>/../sysroot), or empty.
std::string DefaultSysroot();

}  // namespace capbokeh
