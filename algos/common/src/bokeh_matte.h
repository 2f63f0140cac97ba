// The outline at full resolution: the signed blur radius of every output pixel,
// read from the depth-resolution map and, where the map's samples around a pixel
// disagree (the subject's outline, hair), decided by the picture's own colours.
// The map's outlines are first moved to the picture's where the depth strays over
// the background beside the subject (or into the subject) by several samples.
#pragma once

#include <stdint.h>

#include <vector>

#include "AlgoMultiCams.h"

namespace voalgo {

class CocField {
  public:
    // coc: signed radius per sample of a mapWidth x mapHeight grid covering picture.
    // Outlines matter where one side's radius is below sharpLimit (output pixels).
    CocField(const std::vector<float>& coc, int mapWidth, int mapHeight,
             const AlgoMultiCams::VoImage& picture, float sharpLimit, int threads);

    // The radius of pixels x0 .. x1 - 1 of line y of the picture, into out[x0 ..].
    void Line(int y, int x0, int x1, float* out) const;

    // What the pixels x0 .. x1 - 1 of lines y0 .. y1 - 1 are, as a whole: all sharp,
    // all behind the focus with a radius of at least blurredFrom (their mean radius
    // into *radius), or mixed (their radii to be read line by line).
    enum class Kind { kMixed, kSharp, kBehind };
    Kind Classify(int x0, int x1, int y0, int y1, float blurredFrom, float* radius) const;

  private:
    struct Guide {
        float y, cb, cr;
    };
    struct Row {
        int first;  // the map lines a picture line falls between
        int second;
        float share;
        float at;
    };
    Row RowAt(int y) const;
    // Moves the map's outlines to where the picture has them (see the source).
    void StraightenOutlines(int threads);

    std::vector<float> mCoc;
    float mSharpLimit;
    int mMapWidth;
    int mMapHeight;
    const AlgoMultiCams::VoImage& mPicture;
    int mWidth;
    int mHeight;
    bool mCbFirst;
    std::vector<Guide> mGuide;     // the picture's mean colour per map sample
    std::vector<uint8_t> mDecide;  // 1 where the pixels near a sample lie on an outline
    std::vector<float> mMiddle;    // between the radii of the two sides there
    struct Column {
        int first;    // the map columns a picture column falls between
        int second;
        float share;  // of the second
        float at;     // the map column coordinate
    };
    std::vector<Column> mColumns;  // per picture column
    static constexpr int kNearnessSteps = 24;
    float mNearness[kNearnessSteps];  // weight by distance, in quarter samples
};

}  // namespace voalgo
