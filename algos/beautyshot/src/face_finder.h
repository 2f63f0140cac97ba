// Faces of a picture that comes without face input, from its skin at reduced
// resolution: a face is a face-shaped region of skin, alone or as the head above a
// neck.
#pragma once

#include <stddef.h>

#include <vector>

#include "skin_smoothing.h"

namespace voalgo {

// The boxes of the faces in the width x height picture, largest first, at most
// maxFaces; none when no skin region looks like a face. rotation is the clockwise
// turn that stands the picture upright. false when working memory cannot be had.
bool FindFaces(const SkinPicture& picture, int width, int height, bool wideTones, int rotation,
               size_t maxFaces, std::vector<SkinBox>* faces);

}  // namespace voalgo
