// Where the lens is focused and how far each depth sample lies from it: the focus
// point (or the face) chooses the in-focus depth, and every sample's blur follows
// its own depth against it.
#pragma once

#include <vector>

#include "AlgoMultiCams.h"
#include "depth_map.h"

namespace voalgo {

struct FocusInput {
    float farRadius = 0.0f;   // radius of a point at infinity, output pixels
    float tolerance = 0.0f;   // radius below which a point counts as sharp, output pixels
    int focusX = 0;           // focus point, output pixels; outside the picture: none
    int focusY = 0;
    AlgoMultiCams::VoFaceRect face{};  // none when width or height is 0
    int outputWidth = 0;
    int outputHeight = 0;
};

struct FocusDepths {
    float focus = -1.0f;  // the in-focus disparity; negative when nothing is known
    float face = -1.0f;   // the face's own disparity; negative without a face
};

// The in-focus disparity from a patch around the focus point, else from the face,
// else from the picture's centre; and the face's disparity from the middle of its
// box (the box's corners hold background).
FocusDepths FindFocus(const DepthMap& depth, const FocusInput& input);

// Signed blur radius per depth sample in output pixels (positive in front of the
// focus, negative behind, the tolerance taken off). Around the face the radius is
// taken against the face's depth where that is smaller, so the face and what lies at
// its depth stay sharp, never the background behind it. All 0 without a focus.
std::vector<float> CocMap(const DepthMap& depth, const FocusDepths& focus,
                          const FocusInput& input, int threads);

}  // namespace voalgo
