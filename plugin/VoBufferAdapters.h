// Turn the runtime's image record into each library's own, pointing at the
// same planes; aspect-ratio code and the f-number to blur-level table.
#pragma once

#include <AlgoMultiCams.h>
#include <BeautyShot.h>
#include <TvxHdrBokeh.h>

#include "dev_image.h"

namespace voalgo2 {

int PrepareToVoImage(DevImageBuf* image, AlgoMultiCams::VoImage* out);
// Planes 0 and 1 only: the beauty library reads no third plane.
int PrepareToASVLOFFSCREEN(DevImageBuf* image, ASVL_OFFSCREEN* out);
int PrepareToHDR_YUV_OFFSCREEN(DevImageBuf* image, HDR_YUV_OFFSCREEN* out);
int GetImageScale(unsigned int width, unsigned int height,
                  AlgoMultiCams::ALGO_CAPTURE_FRAME& scale);
// The level of the first table row equal to fNumber, 11 when none is.
int findBlurLevelByFNumber(float fNumber, bool table);

}  // namespace voalgo2
