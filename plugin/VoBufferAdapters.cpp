/*
 * Translates image records and capture values into the forms the algorithm libraries take. The
 * Prepare functions copy sizes, strides and plane pointers but no pixels, so a result is usable
 * only while the source planes stay alive. They share one format table, and a format without a row
 * there makes them return -1.
 */
#include "VoBufferAdapters.h"

#include "BokehLog.h"

#include <VoalgoLensModel.h>

namespace voalgo2 {
namespace {

struct FormatCodes {
    uint32_t devFormat;
    uint32_t voImage;
    uint32_t offscreen;  // ASVL_OFFSCREEN and HDR_YUV_OFFSCREEN
};

// A row added here makes the format acceptable to all three Prepare functions at once, so each of
// its codes must be right for its library.
const FormatCodes kFormats[] = {
    {DEV_IMAGE_FORMAT_YUV420NV12, AlgoMultiCams::VO_IMAGE_FORMAT_NV12, 0x801},
    {DEV_IMAGE_FORMAT_YUV420NV21, AlgoMultiCams::VO_IMAGE_FORMAT_NV21, 0x802},
    {DEV_IMAGE_FORMAT_Y16, AlgoMultiCams::VO_IMAGE_FORMAT_Y16, 0x701},
};

// The codes of a supported format; logs and gives null otherwise.
const FormatCodes* Codes(uint32_t format) {
    for (const FormatCodes& codes : kFormats) {
        if (codes.devFormat == format) return &codes;
    }
    BOKEH_LOGE(" format[%d] is not supported!", static_cast<int>(format));
    return nullptr;
}

}  // namespace

// With an unsupported format, width and height are already written while the other fields keep
// what they held. The stages therefore zero the record before the call and check the status before
// using it.
int PrepareToVoImage(DevImageBuf* image, AlgoMultiCams::VoImage* out) {
    out->width = image->width;
    out->height = image->height;
    const FormatCodes* codes = Codes(image->format);
    if (codes == nullptr) return -1;
    out->format = codes->voImage;
    out->planeCount = image->planeCount;
    for (int i = 0; i < 3; i++) {
        out->stride[i] = image->stride[i];
        out->sliceHeight[i] = image->sliceHeight[i];
        out->plane[i] = image->plane[i];
        out->handle[i] = image->handle[i];
    }
    return 0;
}

int PrepareToASVLOFFSCREEN(DevImageBuf* image, ASVL_OFFSCREEN* out) {
    out->width = static_cast<int32_t>(image->width);
    out->height = static_cast<int32_t>(image->height);
    const FormatCodes* codes = Codes(image->format);
    if (codes == nullptr) return -1;
    out->format = codes->offscreen;
    for (int i = 0; i < 2; i++) {
        out->plane[i] = image->plane[i];
        out->pitch[i] = static_cast<int32_t>(image->stride[i]);
    }
    return 0;
}

int PrepareToHDR_YUV_OFFSCREEN(DevImageBuf* image, HDR_YUV_OFFSCREEN* out) {
    out->width = static_cast<int32_t>(image->width);
    out->height = static_cast<int32_t>(image->height);
    const FormatCodes* codes = Codes(image->format);
    if (codes == nullptr) return -1;
    out->format = codes->offscreen;
    for (int i = 0; i < 3; i++) {
        out->plane[i] = image->plane[i];
        out->pitch[i] = static_cast<int32_t>(image->stride[i]);
        out->handle[i] = image->handle[i];
    }
    return 0;
}

int GetImageScale(unsigned int width, unsigned int height,
                  AlgoMultiCams::ALGO_CAPTURE_FRAME& scale) {
    // The ratio is in tenths, rounded down: 4000x3000 gives 40000 / 3000 = 13 and 1920x1080 gives
    // 19200 / 1080 = 17. Portrait 3000x4000 gives 7 and so counts as OTHER, as does a height of 0,
    // which is caught before the division.
    const unsigned int ratio = height == 0 ? 0 : (10 * width) / height;
    scale = ratio == 13   ? AlgoMultiCams::ALGO_CAPTURE_FRAME_4_3
            : ratio == 17 ? AlgoMultiCams::ALGO_CAPTURE_FRAME_16_9
                          : AlgoMultiCams::ALGO_CAPTURE_FRAME_OTHER;
    return 0;
}

// Both tables hold the same rows; every caller passes false.
int findBlurLevelByFNumber(float fNumber, bool) {
    return VoalgoBlurLevelForFNumber(fNumber);
}

}  // namespace voalgo2
