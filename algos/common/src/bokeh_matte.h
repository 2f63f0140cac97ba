// The outline at full resolution: the signed blur radius of every output pixel,
// read from the depth-resolution map and, where the map's samples around a pixel
// disagree (the subject's outline, hair), decided by the picture's own colours.
// The map's outlines are first moved to the picture's where the depth strays over
// the background beside the subject (or into the subject) by several samples.
#pragma once

#include <vector>

#include "AlgoMultiCams.h"

namespace voalgo {

class CocField {
  public:
    // coc: signed radius per sample of a mapWidth x mapHeight grid covering picture.
    CocField(const std::vector<float>& coc, int mapWidth, int mapHeight,
             const AlgoMultiCams::VoImage& picture, int threads);

    // The radius of every pixel of line y of the picture, into out[0 .. width).
    void Line(int y, float* out) const;

  private:
    struct Guide {
        float y, cb, cr;
    };
    // Moves the map's outlines to where the picture has them (see the source).
    void StraightenOutlines(int threads);

    std::vector<float> mCoc;
    int mMapWidth;
    int mMapHeight;
    const AlgoMultiCams::VoImage& mPicture;
    int mWidth;
    int mHeight;
    bool mCbFirst;
    std::vector<Guide> mGuide;     // the picture's mean colour per map sample
    std::vector<float> mSpread;    // largest radius difference in each sample's window
    std::vector<float> mColumnAt;  // map column coordinate of each picture column
    static constexpr int kNearnessSteps = 24;
    float mNearness[kNearnessSteps];  // weight by distance, in quarter samples
};

}  // namespace voalgo
