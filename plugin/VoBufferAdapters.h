// Turn the runtime's image record into each library's own, pointing at the
// same planes; aspect-ratio code and the f-number to blur-level table.
#pragma once

#include <AlgoMultiCams.h>

#include "dev_image.h"

namespace voalgo2 {

int PrepareToVoImage(DevImageBuf* image, AlgoMultiCams::VoImage* out);
int GetImageScale(unsigned int width, unsigned int height, AlgoMultiCams::ALGO_CAPTURE_FRAME& scale);
// The level of the first table row equal to fNumber, 11 when none is.
int findBlurLevelByFNumber(float fNumber, bool table);

}  // namespace voalgo2
