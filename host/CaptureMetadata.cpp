/*
 * Builds the metadata blocks of one capture. The constructor first gathers camera geometry, focus
 * and faces into a single bokeh record, turning picture rectangles into sensor ones through
 * PictureToSensor. FrameBlock then combines that record with the capture's settings and one EV,
 * once per main frame and once each for aux and md. The getters lend pointers into the Blocks the
 * object owns, so callers must not outlive it.
 */
#include "CaptureMetadata.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <stdexcept>

#include <capture_metadata/MetadataBlock.h>
#include <capture_metadata/RecordBuilders.h>
#include <capture_metadata/TagNames.h>
#include <system/camera_metadata_tags.h>

#include "HostError.h"

namespace capbokeh {

namespace cm = capture_metadata;

namespace {

// Exposure of EV 0; the other frames scale it by 2^EV.
constexpr double kBaseExposureNs = 10e6;
constexpr float kLuxIndex = 200.0f;

// The applied f-number travels as text ("1.4"); %g gives the digits the
// camera would print, within the eight characters the plugin reads.
std::string FNumberText(double fNumber) {
    char text[16];
    snprintf(text, sizeof(text), "%.3g", fNumber);
    return text;
}

struct Crop {
    uint32_t left, top, width, height;
};

// The plugin's zoom crop: centred on the origin-based extent of the active array.
Crop ZoomCrop(const Rect& active, double zoomRatio) {
    Crop crop;
    // Single-precision division, then truncation: 4000 wide at zoom 2 gives a crop 2000 wide
    // starting at 1000. The unsigned subtractions below rely on a zoom of at least 1, which keeps
    // the crop no larger than the array.
    crop.width = uint32_t(float(active.width) / float(zoomRatio));
    crop.height = uint32_t(float(active.height) / float(zoomRatio));
    crop.left = (uint32_t(active.width) - crop.width) >> 1;
    crop.top = (uint32_t(active.height) - crop.height) >> 1;
    return crop;
}

}  // namespace

ChiRect PictureToSensor(const Rect& rect, const Rect& activeArray, double zoomRatio, Size main) {
    const Crop crop = ZoomCrop(activeArray, zoomRatio);
    // Guards the divisions below; a zoom large enough to truncate the crop to nothing ends here
    // too.
    if (crop.width == 0 || crop.height == 0 || main.width == 0 || main.height == 0)
        throw HostError("capture metadata: the active array is empty");
    const double scale = double(float(main.width) / float(crop.width));
    // Height of crop that the picture's aspect ratio covers, widened to 64 bits so the product
    // cannot wrap. A 2000x1500 crop at 1000,750 shown as 4000x2250 has a band of 1125 rows, offset
    // 187; with scale 2, a rectangle at 400,200 lands at 1200,1037.
    const int32_t band = int32_t(int64_t(crop.width) * main.height / main.width);
    // A picture relatively taller than the crop gives a band taller than the crop; the offset then
    // stays 0 instead of going negative.
    const int32_t bandOffset = std::max<int32_t>(0, (int32_t(crop.height) - band) / 2);
    ChiRect sensor;
    sensor.left = crop.left + uint32_t(lround(rect.left / scale));
    sensor.top = crop.top + uint32_t(bandOffset) + uint32_t(lround(rect.top / scale));
    // Rounded up: the plugin rounds sizes down.
    sensor.width = uint32_t(ceil(rect.width / scale - 1e-6));
    // The small subtraction keeps a quotient that is whole but for rounding error from gaining an
    // extra pixel.
    sensor.height = uint32_t(ceil(rect.height / scale - 1e-6));
    return sensor;
}

// The constructor fills this by position, so the order of the members matters.
struct CaptureMetadata::Blocks {
    std::vector<cm::MetadataBlock> mains;
    cm::MetadataBlock aux;
    cm::MetadataBlock md;
};

namespace {

// Blocks of one capture differ only in ev, which sets the exposure compensation and the exposure
// times.
cm::MetadataBlock FrameBlock(const CaptureDescription& c, const InputMetadataBokeh& bokeh, int ev) {
    namespace tag = cm::tag;
    cm::MetadataBlock block;
    block.setText(tag::kFNumberApplied, FNumberText(c.fNumber));
    block.setInt32(uint32_t(ANDROID_JPEG_ORIENTATION), c.orientation);
    block.setInt32(uint32_t(ANDROID_SENSOR_SENSITIVITY), c.iso);
    block.setInt32(uint32_t(ANDROID_CONTROL_AE_EXPOSURE_COMPENSATION), ev);
    // The setters follow Android's own entry types: AF state is a byte, while orientation,
    // sensitivity and compensation are int32.
    block.setByte(uint32_t(ANDROID_CONTROL_AF_STATE), uint8_t(c.afState));
    block.setInt32(tag::kMDMode, c.mdMode);
    block.setByte(tag::kHdrEnabled, c.hdrEnabled ? 1 : 0);
    block.setByte(tag::kSuperNightEnabled, c.superNight ? 1 : 0);
    block.setInt32(tag::kThermalLevel, c.thermalLevel);
    block.setFloat(tag::kUserZoomRatio, float(c.zoomRatio));
    block.setByte(tag::kFallback, uint8_t(int8_t(c.fallback)));
    block.setByte(tag::kStylizationType, 0);
    block.setFloat(tag::kLaserDist, float(c.laserDistanceMm));
    block.setInt32(tag::kBeautyMode, c.beautyMode);
    // Entry k is paired with c.beauty[k], so the order must follow kBeautyFeatures; the assertion
    // below checks only the count.
    const char* const beautyTags[] = {tag::kBeautySkinSmoothRatio, tag::kBeautyEnlargeEyeRatio,
                                      tag::kBeautySlimFaceRatio,   tag::kBeautyNoseRatio,
                                      tag::kBeautyChinRatio,       tag::kBeautyLipsRatio,
                                      tag::kBeautyHairlineRatio,   tag::kBeautyEyeBrowDyeRatio};
    static_assert(sizeof(beautyTags) / sizeof(beautyTags[0]) == kBeautyFeatures.size(),
                  "one tag per beauty feature");
    for (size_t k = 0; k < kBeautyFeatures.size(); ++k) block.setInt32(beautyTags[k], c.beauty[k]);

    // Gain stays, exposure time follows the EV: entry 0 is the EV 0 frame, entry 2 this one.
    const float gain = float(c.iso) / 100.0f;
    cm::AecRecordBuilder aec;
    aec.exposure(0, uint64_t(kBaseExposureNs), gain, float(c.iso));
    // EV -2 gives a quarter of the base time, 2,500,000 ns; EV 1 doubles it to 20,000,000 ns.
    aec.exposure(1, uint64_t(kBaseExposureNs * pow(2.0, ev)), gain, float(c.iso));
    aec.exposure(2, uint64_t(kBaseExposureNs * pow(2.0, ev)), gain, float(c.iso));
    aec.luxIndex(kLuxIndex);
    block.setRecord(tag::kAecFrameControl, aec.record());
    block.setFloat(tag::kSensorBpsGain, gain);
    block.setRecord(tag::kInputMetadataBokeh, bokeh);
    return block;
}

}  // namespace

CaptureMetadata::CaptureMetadata(const CaptureDescription& c, Size main, size_t mainFrames) {
    // Without an active array the main picture stands in for it, and at zoom 1 the mapping then
    // leaves rectangles where they are.
    const Rect active = c.activeArray.value_or(Rect{0, 0, int(main.width), int(main.height)});
    try {
        cm::BokehRecordBuilder bokeh;
        auto camera = bokeh.camera(0);
        camera.activeArray(ChiRect{uint32_t(active.left), uint32_t(active.top),
                                   uint32_t(active.width), uint32_t(active.height)});
        // Both cameras get the same array; focus distance, AF region and faces go to camera 0
        // alone.
        bokeh.camera(1).activeArray(ChiRect{uint32_t(active.left), uint32_t(active.top),
                                            uint32_t(active.width), uint32_t(active.height)});
        camera.focusDistanceCm(c.focusDistanceCm);
        if (c.focusRegion) {
            // The AF region is stored by its corners, the last column and row included: left 1200
            // and width 150 give right 1349.
            ChiRect region = PictureToSensor(*c.focusRegion, active, c.zoomRatio, main);
            camera.afRegion(region.left, region.top, region.left + region.width - 1,
                            region.top + region.height - 1);
        }
        for (const Rect& face : c.faces)
            camera.addFace(PictureToSensor(face, active, c.zoomRatio, main));

        // The aux block is fixed at EV 0, whereas md takes the exposure of frame 0.
        mBlocks.reset(new Blocks{
            {}, FrameBlock(c, bokeh.record(), 0), FrameBlock(c, bokeh.record(), c.exposure(0))});
        for (size_t i = 0; i < mainFrames; ++i)
            mBlocks->mains.push_back(FrameBlock(c, bokeh.record(), c.exposure(i)));
    } catch (const std::logic_error& error) {
        throw HostError(std::string("capture metadata: ") + error.what());
    }
}

// Defined here, where Blocks is complete, because unique_ptr needs the full type to delete it.
CaptureMetadata::~CaptureMetadata() = default;

camera_metadata* CaptureMetadata::main(size_t frame) const {
    // A frame index past the last main block yields null.
    return frame < mBlocks->mains.size() ? mBlocks->mains[frame].get() : nullptr;
}
camera_metadata* CaptureMetadata::aux() const {
    return mBlocks->aux.get();
}
camera_metadata* CaptureMetadata::md() const {
    return mBlocks->md.get();
}

}  // namespace capbokeh
