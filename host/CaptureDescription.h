// The capture description: what the camera knew when the frames were taken, in
// plain terms. Rectangles are in pixels of the main picture; the metadata
// translation turns them into the sensor coordinates the plugin reads.
#pragma once

#include <stdint.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace capbokeh {

struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect& other) const {
        return left == other.left && top == other.top && width == other.width &&
               height == other.height;
    }
};

struct Size {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const Size& other) const {
        return width == other.width && height == other.height;
    }
};

// Beauty settings by the names the camera uses, in the order the plugin reads them.
constexpr std::array<const char*, 8> kBeautyFeatures = {
    "skinSmoothRatio", "enlargeEyeRatio", "slimFaceRatio", "noseRatio",
    "chinRatio",       "lipsRatio",       "hairlineRatio", "eyeBrowDyeRatio"};

// The faces the sensor-side record holds.
constexpr size_t kMaxFaces = 10;

// The two cameras as capture.json's "rig" describes them; every field is optional.
// Pixels are of the main picture (focalPx, offsets) or the aux picture (auxFocalPx).
struct RigDescription {
    std::optional<double> baselineMm;        // aux sits this far to the right of main
    std::optional<double> focalPx;           // main camera focal length
    std::optional<double> auxFocalPx;        // aux camera focal length in its own pixels
    std::optional<double> verticalOffsetPx;  // aux image lower than main at infinity
    std::optional<double> rollDeg;           // aux rotated against main, clockwise
    std::optional<double> nearestMm;         // nearest focus distance of the main camera
    std::optional<double> auxExposureRatio;  // aux brightness over main's, same light
    std::optional<double> auxGainR;          // aux white balance over main's
    std::optional<double> auxGainB;
    std::optional<double> mainVignetting;    // brightness at the corner over the centre
    std::optional<double> auxVignetting;
    std::optional<double> noiseSigmaIso100;  // sensor noise, 8-bit levels at ISO 100
};

// The fields of RigDescription by their capture.json names, with their ranges.
struct RigField {
    const char* name;
    std::optional<double> RigDescription::*member;
    double min;
    double max;
};
extern const RigField kRigFields[12];

struct CaptureDescription {
    double fNumber = 2.0;
    int iso = 100;
    int orientation = 0;  // degrees: 0, 90, 180 or 270
    std::vector<Rect> faces;
    std::optional<Rect> focusRegion;
    int afState = 0;  // Android AF state, 0 inactive .. 6
    bool hdrEnabled = false;
    std::vector<int> exposures;  // EV of each main frame; empty: all 0
    int mdMode = 0;
    int thermalLevel = 0;
    bool superNight = false;
    int beautyMode = 0;
    std::array<int, kBeautyFeatures.size()> beauty{};
    double zoomRatio = 1.0;
    std::optional<Rect> activeArray;  // sensor pixels; default: the main picture's size
    int focusDistanceCm = 0;
    int laserDistanceMm = 0;
    int fallback = 0;
    std::optional<Size> mainSize;  // main frames are resampled to this size
    std::optional<Size> auxSize;   // likewise the aux frame
    std::optional<RigDescription> rig;

    bool beautyOn() const;
    // The EV of main frame i (0 beyond the list).
    int exposure(size_t frame) const;
};

// Parses JSON text; errors name the source and the field, e.g.
// "capture.json: field \"faces[1].width\": expected an integer".
CaptureDescription ParseCapture(const std::string& text, const std::string& source);
CaptureDescription ReadCapture(const std::string& path);
std::string CaptureToJson(const CaptureDescription& capture);
void WriteCapture(const std::string& path, const CaptureDescription& capture);

// Checks what depends on the pictures: every rectangle inside the main
// picture, an exposure per main frame when HDR lists them.
void CheckCaptureAgainst(const CaptureDescription& capture, Size main, size_t mainFrames,
                         const std::string& source);

}  // namespace capbokeh
