// report.html: one self-contained page about the outputs in a run's folder:
// input and portrait with a before/after slider, the depth in colour, the
// depth error against truth.png and the portrait beside ideal.jpg where the
// folder has them, the summary line, the times of run.log and offline.log,
// and the capture description.
#pragma once

#include "OutputFolder.h"

namespace capbokeh {

// Throws HostError when the folder has no input.jpg and portrait.jpg.
void WriteReport(OutputFolder& folder);

}  // namespace capbokeh
