// One scene as the quality bench scores it: the capture rendered at the bench's
// size, its frames as the libraries take them, and the regions the figures are
// taken over.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "AlgoMultiCams.h"
#include "HostImage.h"
#include "SyntheticScene.h"

namespace quality {

using capbokeh::HostImage;

// Pixels of the main picture a figure is taken over.
using Region = std::vector<uint8_t>;

struct Regions {
    Region all;
    Region subject;        // mask 128 and up
    Region background;     // the rest
    Region outline;        // within 16 pixels of the subject's outline, either side
    Region nearBackground; // background within 64 pixels of the outline
    Region farBackground;  // background beyond 64 pixels, at under a quarter of the focus disparity
    Region faceBackground; // inside the face box, outside the subject
};

struct SceneData {
    std::string name;
    bool handheld = false;    // the later frames shaken, a ball moving
    std::string picturesDir;  // where areas write their pictures, when set
    capbokeh::SyntheticCapture capture;
    std::vector<HostImage> frames;  // NV12, one per exposure, EV 0 first
    HostImage aux;
    std::vector<uint8_t> calibration;
    int focusX = 0, focusY = 0;
    AlgoMultiCams::VoFaceRect face{};
    int blurLevel = 0;
    Regions regions;
    double renderMs = 0, idealMs = 0;

    // What the areas leave for the ones after them.
    capbokeh::Picture16 libraryDisparity;     // the depth library's map at main size
    HostImage libraryDepth;                   // and as the bokeh libraries take it
    int32_t libraryDepthSize = 0;
    std::map<std::string, capbokeh::Picture> portraits;  // by bokeh method

    HostImage& main() { return frames.front(); }
    int width() const { return capture.truth.width; }
    int height() const { return capture.truth.height; }
};

// Renders scene name at size (hand-held when asked; the ideal portrait when asked)
// and prepares it.
SceneData LoadScene(const std::string& name, capbokeh::Size size, bool handheld = false,
                    bool ideal = true);
// The same with every option of the render (the aux camera's misalignment among them);
// the bokeh tuning's radius is filled in.
SceneData LoadScene(capbokeh::SceneOptions options);

// The library image of a host image (Y16 or NV12).
AlgoMultiCams::VoImage ToVoImage(HostImage& image);

// Where the reference libraries' parameter files are.
std::string ParamFile(const std::string& name);

}  // namespace quality
