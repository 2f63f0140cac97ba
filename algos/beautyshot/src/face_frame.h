// A face box seen upright: the picture's rotation (the clockwise turn that stands it
// upright) decides which way the face looks up. Every feature and warp works in
// upright pixels (u across the face from its left, v down from its top), so that a
// rotated picture is retouched exactly as the upright one.
#pragma once

#include "skin_smoothing.h"

namespace voalgo {

class FaceFrame {
public:
    FaceFrame(const SkinBox& box, int rotation) : mBox(box) {
        const int w = box.right - box.left, h = box.bottom - box.top;
        switch (rotation) {
            case 90:  // the face's top at the picture's left
                mEx = {0, -1}, mEy = {1, 0}, mOrigin = {0, h};
                break;
            case 180:
                mEx = {-1, 0}, mEy = {0, -1}, mOrigin = {w, h};
                break;
            case 270:  // the face's top at the picture's right
                mEx = {0, 1}, mEy = {-1, 0}, mOrigin = {w, 0};
                break;
            default:
                mEx = {1, 0}, mEy = {0, 1}, mOrigin = {0, 0};
                break;
        }
        const bool turned = mEx.x == 0;
        mWidth = turned ? h : w;
        mHeight = turned ? w : h;
    }

    const SkinBox& box() const { return mBox; }
    int width() const { return mWidth; }  // upright
    int height() const { return mHeight; }

    // Upright point to picture point (continuous, pixel i spans [i, i + 1)).
    void ToPicture(float u, float v, float* x, float* y) const {
        *x = static_cast<float>(mBox.left + mOrigin.x) + u * mEx.x + v * mEy.x;
        *y = static_cast<float>(mBox.top + mOrigin.y) + u * mEx.y + v * mEy.y;
    }
    void ToUpright(float x, float y, float* u, float* v) const {
        const float dx = x - static_cast<float>(mBox.left + mOrigin.x);
        const float dy = y - static_cast<float>(mBox.top + mOrigin.y);
        *u = dx * mEx.x + dy * mEx.y;
        *v = dx * mEy.x + dy * mEy.y;
    }
    // Whether a line of the picture runs along the face (u changes along it, v
    // stays), as upright or upside down; else it runs up or down the face.
    bool LinesAlongU() const { return mEx.x != 0; }
    // How u or v, whichever changes along a line of the picture, changes per pixel.
    int LineStep() const { return mEx.x != 0 ? mEx.x : mEy.x; }
    // An upright step (du, dv) as a step in the picture.
    void StepToPicture(float du, float dv, float* dx, float* dy) const {
        *dx = du * mEx.x + dv * mEy.x;
        *dy = du * mEx.y + dv * mEy.y;
    }
    // The picture pixel of upright pixel (i, j).
    void PixelToPicture(int i, int j, int* x, int* y) const {
        *x = mBox.left + mOrigin.x + i * mEx.x + j * mEy.x - (mEx.x + mEy.x < 0 ? 1 : 0);
        *y = mBox.top + mOrigin.y + i * mEx.y + j * mEy.y - (mEx.y + mEy.y < 0 ? 1 : 0);
    }
    // The upright pixel of picture pixel (x, y).
    void PixelToUpright(int x, int y, int* i, int* j) const {
        const int dx = x - mBox.left - mOrigin.x, dy = y - mBox.top - mOrigin.y;
        *i = dx * mEx.x + dy * mEx.y - (mEx.x + mEx.y < 0 ? 1 : 0);
        *j = dx * mEy.x + dy * mEy.y - (mEy.x + mEy.y < 0 ? 1 : 0);
    }

private:
    struct Step {
        int x, y;
    };
    SkinBox mBox;
    Step mEx{1, 0}, mEy{0, 1}, mOrigin{0, 0};
    int mWidth = 0, mHeight = 0;
};

}  // namespace voalgo
