// portrait.jpg as a portrait photo: the blurred picture with EXIF (the main
// input's where it has some) and, in XMP, the depth map and the unblurred
// picture in the GDepth/GImage fields phone photo apps refocus from, the large
// payloads in extended XMP. EXIF and XMP through libexiv2.
#pragma once

#include <optional>
#include <string>

#include "Picture.h"

namespace capbokeh {

// The depth of a portrait as it is stored: 8-bit range-inverse depth over
// [nearMetres, farMetres], and the factor that turns metres into disparity.
struct PortraitDepth {
    Picture map;                    // 1 channel; 0 nearest, 255 farthest
    double nearMetres = 0;
    double farMetres = 0;
    double disparityMetres = 0;     // disparity in picture pixels x distance in metres
    int focusX = 0;                 // the focus point, picture pixels
    int focusY = 0;
    double blurAtInfinity = 0;      // disc radius of a point at infinity over the width; 0 unknown
};

struct PortraitExtras {
    std::string exifSource;         // the main input file, or empty
    double fNumber = 0;
    int orientation = 0;            // degrees, used when the source has no EXIF
    int iso = 0;
    std::optional<Picture> original;
    std::optional<PortraitDepth> depth;
};

// Writes picture as a JPEG with the extras at path. Throws HostError.
void WritePortrait(const std::string& path, const Picture& picture, const PortraitExtras& extras);

struct PortraitContents {
    Picture picture;
    double fNumber = 0;             // 0 when the EXIF has none
    std::optional<Picture> original;
    std::optional<PortraitDepth> depth;
};

// Reads a portrait back. Throws HostError when the file is no JPEG.
PortraitContents ReadPortrait(const std::string& path);

// The 8-bit range-inverse map of a disparity picture (main pixels x 16, 0 unknown,
// which is taken as the farthest) at width x height, with its range in metres.
PortraitDepth DepthForPortrait(const Picture16& disparity, double disparityMetres, int width,
                               int height);
// Base64 of bytes, as XMP and data URIs carry them.
std::string Base64(const std::vector<uint8_t>& bytes);

// Disparity in picture pixels of each map sample.
std::vector<float> DisparityOf(const PortraitDepth& depth);

}  // namespace capbokeh
