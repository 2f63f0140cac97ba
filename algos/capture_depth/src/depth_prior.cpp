#include "depth_prior.h"

#include <algorithm>
#include <cmath>

namespace voalgo {

void SubjectPrior(int mainWidth, int mainHeight, const AlgoMultiCams::VoFaceRect& face, int focusX,
                  int focusY, int mapWidth, int mapHeight, DisparityMap* out) {
    // The subject as an ellipse: a face grows into head and shoulders below it,
    // a bare focus point into a disc of a fifth of the shorter side.
    float cx, cy, rx, ry;
    if (face.width > 0 && face.height > 0) {
        cx = face.left + face.width * 0.5f;
        cy = face.top + face.height * 1.5f;
        rx = face.width * 1.6f;
        ry = face.height * 2.2f;
    } else {
        bool inside = focusX > 0 && focusY > 0 && focusX < mainWidth && focusY < mainHeight;
        cx = inside ? focusX : mainWidth * 0.5f;
        cy = inside ? focusY : mainHeight * 0.5f;
        rx = ry = 0.2f * std::min(mainWidth, mainHeight);
    }
    out->width = mapWidth;
    out->height = mapHeight;
    out->disparity.resize(static_cast<size_t>(mapWidth) * mapHeight);
    // A guess from one camera: known everywhere, trusted little.
    out->confidence.assign(out->disparity.size(), kPriorConfidence);
    float perUnit = mainWidth / 1000.0f;
    float sx = static_cast<float>(mainWidth) / mapWidth;
    float sy = static_cast<float>(mainHeight) / mapHeight;
    for (int y = 0; y < mapHeight; ++y) {
        for (int x = 0; x < mapWidth; ++x) {
            float dx = ((x + 0.5f) * sx - cx) / rx;
            float dy = ((y + 0.5f) * sy - cy) / ry;
            // Soft edge over the outer fifth of the ellipse.
            float r = std::sqrt(dx * dx + dy * dy);
            float near = std::clamp((1.2f - r) / 0.4f, 0.0f, 1.0f);
            out->disparity[static_cast<size_t>(y) * mapWidth + x] =
                perUnit * (kPriorBackgroundDisparity +
                           near * (kPriorSubjectDisparity - kPriorBackgroundDisparity));
        }
    }
}

}  // namespace voalgo
