// What the capbokeh program does for a parsed command line.
#pragma once

#include <ostream>

#include "CommandLine.h"

namespace capbokeh {

// Runs demo or run; result lines go to results, progress and failures to errors. Returns the
// exit status (0 every request gave ret:0, 1 otherwise); throws HostError for failures before
// any request, such as a bad file or field, and for a file that cannot be written.
int RunCommand(const Options& options, std::ostream& results, std::ostream& errors);

// report: writes report.html into the output folder of an earlier run.
int RunReport(const Options& options, std::ostream& results);

// The build's sysroot beside the program (<program dir>/../sysroot), or empty.
std::string DefaultSysroot();

}  // namespace capbokeh
