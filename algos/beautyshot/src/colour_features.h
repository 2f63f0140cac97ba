// The colour settings, in place on the picture inside a face's box: the lips'
// colour saturated and reddened, the brows darkened. Both follow the colour of each
// pixel, so that skin beside the feature keeps its own.
#pragma once

#include "beauty_levels.h"
#include "face_features.h"

namespace voalgo {

// strength 0..1; nothing when the lips were not found.
void ColourLips(const SkinPicture& picture, const FaceFrame& frame, const FaceFeatures& features,
                float strength);

// strength 0..1; nothing when the brows were not found.
void DyeBrows(const SkinPicture& picture, const FaceFrame& frame, const FaceFeatures& features,
              float strength);

}  // namespace voalgo
