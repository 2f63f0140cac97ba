// capbokeh refocus: a portrait's embedded picture and depth rendered again by
// the bokeh library, focused elsewhere or at another f-number.
#pragma once

#include <ostream>

#include "CommandLine.h"

namespace capbokeh {

// Renders options.in into options.out/portrait.jpg; throws HostError (or UsageError
// for a focus point or f-number the portrait cannot take).
int RunRefocus(const Options& options, std::ostream& results, std::ostream& errors);

// The blur level of an f-number of the lens's table; UsageError for any other.
int BlurLevelOf(double fNumber);

}  // namespace capbokeh
