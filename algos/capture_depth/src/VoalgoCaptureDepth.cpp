// libvophone_capture_depth: dual-camera depth from the main and aux luma.
#include "VoalgoCaptureDepth.h"

#include <string.h>

#include <algorithm>
#include <cmath>

#include "algo_call.h"
#include "algo_image.h"
#include "algo_params.h"
#include "depth_calibration.h"
#include "depth_prior.h"
#include "stereo_matcher.h"

using namespace AlgoMultiCams;

namespace {

// Turns a main and an aux picture into a disparity map for the bokeh step. Launch reads
// calibration and matching parameters into the instance, Init checks the two pictures against the
// launched sizes and keeps their records, and Proc sizes the map to the caller's buffer, fills it
// by stereo matching or from a subject prior, and serialises it. The exported calls reach these
// functions through one shared InstanceCalls object. Pictures are kept as records pointing at the
// caller's pixels, so those must stay valid from Init until Proc has finished.
const char* const kTag = "VoalgoCaptureDepth";

struct DepthInstance {
    voalgo::StereoConfig config;
    voalgo::StereoRig rig;
    int mainWidth = 0;
    int mainHeight = 0;
    int auxWidth = 0;
    int auxHeight = 0;
    int mapWidth = 960;
    bool prepared = false;
    VoImage main{};
    VoImage aux{};
    AlgoDepthInitParams capture{};
};

voalgo::InstanceCalls<DepthInstance>& Calls() {
    static voalgo::InstanceCalls<DepthInstance> calls(kTag, voalgo::kVoalgoCodes);
    return calls;
}

int Refuse(int code, const char* call, const char* why) {
    return Calls().Refuse(code, call, why);
}

// A sample's disparity (uint16) and its confidence (uint8).
constexpr size_t kBytesPerSample = 3;

// Largest map at most mapWidth wide, with the main image's aspect, that fits capacity.
bool MapSize(const DepthInstance& instance, size_t capacity, int* width, int* height) {
    // Rounds to the nearest line: a 4000x3000 main at width 960 gives 720 lines. The lower bound
    // of 1 keeps a very wide main from giving an empty map.
    auto heightFor = [&](int w) {
        return std::max(1, static_cast<int>(std::lround(static_cast<double>(instance.mainHeight) *
                                                        w / instance.mainWidth)));
    };
    // Counts header, samples and confidences together: 960x720 needs 32 + 3 * 691200 = 2073632
    // bytes.
    auto fits = [&](int w) {
        return sizeof(VoDepthMapHeader) + kBytesPerSample * static_cast<size_t>(w) * heightFor(w) <=
               capacity;
    };
    // The map is never wider than the main image, whatever mapWidth asks for.
    int w = std::min(instance.mapWidth, instance.mainWidth);
    // The capacity test keeps the unsigned subtraction below from wrapping round when not even the
    // header fits.
    if (!fits(w) && capacity > sizeof(VoDepthMapHeader)) {
        // Solves w * (w * mainHeight / mainWidth) = samples for w, which spares a long countdown.
        // Rounding the height up can still overshoot: 300032 bytes hold 100000 samples, so a
        // 4000x3000 main gives 365, but 365x274 needs 300062 bytes and the loop below steps down
        // to 364.
        double samples = static_cast<double>(capacity - sizeof(VoDepthMapHeader)) / kBytesPerSample;
        w = std::min(
            w, static_cast<int>(std::sqrt(samples * instance.mainWidth / instance.mainHeight)));
    }
    while (w >= 8 && !fits(w)) --w;
    // Fewer than 8 columns counts as no map at all; width and height are then left unset. A main
    // image narrower than 8 pixels ends here too.
    if (w < 8) return false;
    *width = w;
    *height = heightFor(w);
    return true;
}

// Writes the map and returns its byte count.
size_t WriteMap(const DepthInstance& instance, const voalgo::DisparityMap& map, uint8_t* out) {
    VoDepthMapHeader header{};
    header.magic = VOALGO_DEPTH_MAP_MAGIC;
    header.version = VOALGO_DEPTH_MAP_VERSION;
    header.headerSize = sizeof(VoDepthMapHeader);
    header.width = static_cast<uint32_t>(map.width);
    header.height = static_cast<uint32_t>(map.height);
    header.disparityScale = VOALGO_DEPTH_MAP_SCALE;
    header.mainWidth = static_cast<uint32_t>(instance.mainWidth);
    header.mainHeight = static_cast<uint32_t>(instance.mainHeight);
    // Derived from the vector's length while the header carries width and height, so the map must
    // hold exactly width * height disparities. At 960x720 the confidences start at byte 1382432.
    const size_t samplesEnd = sizeof(header) + 2 * map.disparity.size();
    header.confidenceOffset = static_cast<uint32_t>(samplesEnd);
    // Copied as bytes because out carries no promise of the header's alignment.
    memcpy(out, &header, sizeof(header));
    // The restrict qualifiers promise that output and disparities do not overlap, which lets the
    // compiler vectorise the loop.
    uint8_t* __restrict samples = out + sizeof(header);
    const float* __restrict disparity = map.disparity.data();
    for (size_t i = 0; i < map.disparity.size(); ++i) {
        const float d = disparity[i];
        // 0 stays "unknown" (so does anything not a number); a known disparity is at
        // least one step. Clamped before the conversion, which then rounds half up.
        const float scaled = std::clamp(d * VOALGO_DEPTH_MAP_SCALE + 0.5f, 1.0f, 65535.0f);
        // A negative or NaN d fails the test and becomes 0. Otherwise 0.0 becomes 1, and 12.3
        // becomes 197 (196.8 + 0.5, fraction cut).
        const uint16_t v = d >= 0 ? static_cast<uint16_t>(scaled) : 0;
        // Low byte first, as the map format asks, whatever the byte order of the processor.
        samples[2 * i] = static_cast<uint8_t>(v & 0xFF);
        samples[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    // Unknown is confidence 0; a known sample without one of its own is fully trusted.
    uint8_t* __restrict confidence = out + samplesEnd;
    // A confidence vector of another length is ignored as a whole, so the loop below cannot read
    // past its end.
    const bool given = map.confidence.size() == map.disparity.size();
    // Tests the samples just written rather than the floats, so confidence 0 and sample 0 always
    // coincide. A known sample given confidence 0 is raised to 1 for the same reason.
    for (size_t i = 0; i < map.disparity.size(); ++i)
        confidence[i] = samples[2 * i] == 0 && samples[2 * i + 1] == 0
                            ? 0
                            : (given ? std::max<uint8_t>(1, map.confidence[i]) : 255);
    // Equals the size that MapSize tested against the capacity, given width * height disparities.
    return samplesEnd + map.disparity.size();
}

// A quarter of the map unknown or unsure, or this share of its disparities at the
// end of the range searched, make it unreliable.
constexpr float kUnreliableUnsure = 0.25f;
constexpr float kUnreliablePressing = 0.02f;

// Only logs: the map is still written and Proc still succeeds, so a caller learns of a doubtful
// map from the log alone.
void WarnWhenUnreliable(const voalgo::MatchReport& report) {
    const bool holes = report.unsureShare > kUnreliableUnsure;
    const bool pressing = report.pressingShare > kUnreliablePressing;
    if (!holes && !pressing) return;
    VOALGO_LOGW(kTag,
                "depth unreliable: %.0f%% of the map unknown or unsure, %.0f%% of its disparities "
                "at the end of the range searched (%d to %d of at most %d pixels at width %d)",
                100.0 * report.unsureShare, 100.0 * report.pressingShare, report.searchedMin,
                report.searchedMax, report.rangeLimit, report.matchWidth);
}

int Launch(DepthInstance& instance, const AlgoDepthLaunchParams& params) {
    const char* call = "VoalgoCaptureDepthLaunch";
    const char* fault = voalgo::FrameFault(params.mainWidth, params.mainHeight, params.Scale);
    // Runs only when the main frame passed, so the first fault found is the one reported.
    if (fault == nullptr && (params.auxWidth <= 0 || params.auxHeight <= 0)) fault = "image size";
    if (fault != nullptr) return Refuse(VOALGO_ERR_INVALID_PARAM, call, fault);
    if (params.FovInfo < 0 || params.FovInfo > 3)
        return Refuse(VOALGO_ERR_INVALID_PARAM, call, "FovInfo");
    if (params.calibData == nullptr) return Refuse(VOALGO_ERR_INVALID_PARAM, call, "calibData");

    bool calibrated = false;
    // Fills the rig for this main size, which is why Init later insists on the same dimensions.
    int result = voalgo::ReadCalibration(params.calibData, params.calibLength, params.mainWidth,
                                         params.mainHeight, &instance.rig, &calibrated);
    if (result != VOALGO_OK) return Refuse(result, call, "calibration");
    // A blob without calibration is no error; the launch goes on after this warning.
    if (!calibrated) VOALGO_LOGW(kTag, "no calibration in the blob, aux taken as aligned");

    voalgo::ParamFile file(params.jsonPath, kTag);
    voalgo::StereoConfig& config = instance.config;
    // After the key come the default and the accepted range.
    config.matchWidth = file.Int("matchWidth", 480, 32, 4096);
    config.maxDisparity = file.Int("maxDisparity", 0, 0, 4096);
    config.searchShare = file.Float("searchShare", 0.25f, 0.01f, 0.9f);
    config.penaltySmall = file.Int("penaltySmall", 8, 0, 1000);
    config.penaltyLarge = file.Int("penaltyLarge", 96, 0, 1000);
    config.lrTolerance = file.Int("lrCheckTolerance", 1, 0, 16);
    config.threads = file.Int("threads", 4, 1, 64);
    config.mirrored = params.isMirroredInput != 0;
    // Halved after reading, so it applies to a value from the file too: 480 becomes 240, while 40
    // would give 20 and is held at the lower limit of 32.
    if (params.isLiteMode != 0) config.matchWidth = std::max(32, config.matchWidth / 2);
    // Lite mode leaves this width alone. Its lower limit of 8 matches the narrowest map MapSize
    // accepts.
    instance.mapWidth = file.Int("mapWidth", 960, 8, 16384);
    instance.mainWidth = params.mainWidth;
    instance.mainHeight = params.mainHeight;
    instance.auxWidth = params.auxWidth;
    instance.auxHeight = params.auxHeight;

    VOALGO_LOGI(kTag, "launch M(%dx%d) A(%dx%d) match %d lite %d params %s", params.mainWidth,
                params.mainHeight, params.auxWidth, params.auxHeight, config.matchWidth,
                params.isLiteMode, file.loaded() ? "file" : "default");
    return VOALGO_OK;
}

int Init(DepthInstance& instance, const AlgoDepthInitParams& params) {
    const char* call = "VoalgoCaptureDepthInit";
    int result = voalgo::CheckYuvImage(params.mainImage);
    if (result != VOALGO_OK) return Refuse(result, call, "main image");
    // Checked even when isSingleCameraDepth is set, so the caller has to pass a valid aux image in
    // that mode as well.
    result = voalgo::CheckYuvImage(params.auxImage);
    if (result != VOALGO_OK) return Refuse(result, call, "aux image");
    // The rig and the map's aspect were fixed from the launch sizes, so pictures of another size
    // would be matched with the wrong geometry.
    if (static_cast<int>(params.mainImage->width) != instance.mainWidth ||
        static_cast<int>(params.mainImage->height) != instance.mainHeight ||
        static_cast<int>(params.auxImage->width) != instance.auxWidth ||
        static_cast<int>(params.auxImage->height) != instance.auxHeight)
        return Refuse(VOALGO_ERR_UNSUPPORTED, call, "image size differs from the launch");
    // Stored only once every check has passed, so a refused Init leaves the earlier values in
    // place. The record is copied, the pixels are not.
    instance.main = *params.mainImage;
    instance.aux = *params.auxImage;
    instance.capture = params;
    return VOALGO_OK;
}

int Proc(DepthInstance& instance, const AlgoDepthParams& params) {
    const char* call = "VoalgoCaptureDepthProc";
    if (params.depthSize == nullptr) return Refuse(VOALGO_ERR_INVALID_PARAM, call, "depthSize");
    const VoImage* depth = params.depthImage;
    if (depth == nullptr || depth->plane[0] == nullptr || depth->width == 0 || depth->height == 0 ||
        depth->stride[0] == 0)
        return Refuse(VOALGO_ERR_INVALID_PARAM, call, "depth image");
    // The image serves merely as a byte container: whichever of these formats it has, the map goes
    // into plane 0 as raw bytes.
    if (depth->format != VO_IMAGE_FORMAT_Y16 && depth->format != VO_IMAGE_FORMAT_NV12 &&
        depth->format != VO_IMAGE_FORMAT_NV21)
        return Refuse(VOALGO_ERR_UNSUPPORTED, call, "depth image format");
    int mapWidth = 0;
    int mapHeight = 0;
    // With stride 1920 and 1080 lines, 2073600 - 152 = 2073448 bytes remain. That is just short of
    // a 960x720 map, so a 4000x3000 main gets 959x719 instead.
    size_t capacity = voalgo::PlaneCapacity(*depth, VOALGO_DEPTH_RESERVED_BYTES);
    if (!MapSize(instance, capacity, &mapWidth, &mapHeight))
        return Refuse(VOALGO_ERR_BUFFER_TOO_SMALL, call, "depth image too small");

    voalgo::DisparityMap map;
    voalgo::MatchReport report;
    const AlgoDepthInitParams& capture = instance.capture;
    // The prior uses just the face, the focus point and the sizes. The report stays unfilled on
    // this path, hence no reliability warning.
    if (capture.isSingleCameraDepth != 0) {
        voalgo::SubjectPrior(instance.mainWidth, instance.mainHeight, capture.faceRect,
                             capture.focusX, capture.focusY, mapWidth, mapHeight, &map);
    } else {
        // Both pictures come from the records Init stored, and only their luma is used.
        voalgo::ComputeDisparity(voalgo::LumaOf(instance.main), voalgo::LumaOf(instance.aux),
                                 instance.rig, instance.config, mapWidth, mapHeight, &map,
                                 &report);
        WarnWhenUnreliable(report);
    }
    *params.depthSize = static_cast<int32_t>(WriteMap(instance, map, depth->plane[0]));
    return VOALGO_OK;
}

}  // namespace

int VoalgoCaptureDepthLaunch(void** handle, AlgoDepthLaunchParams& params) {
    return Calls().Create(handle, "VoalgoCaptureDepthLaunch",
                          [&](DepthInstance& instance) { return Launch(instance, params); });
}

int VoalgoCaptureDepthInit(void** handle, AlgoDepthInitParams& params) {
    return Calls().Prepare(handle, "VoalgoCaptureDepthInit",
                           [&](DepthInstance& instance) { return Init(instance, params); });
}

int VoalgoCaptureDepthProc(void** handle, AlgoDepthParams& params) {
    // Cleared before anything can be refused, so a failure at any stage, even over the handle,
    // leaves 0 here; only a written map replaces it.
    if (params.depthSize != nullptr) *params.depthSize = 0;
    return Calls().Run(handle, "VoalgoCaptureDepthProc",
                       [&](DepthInstance& instance) { return Proc(instance, params); });
}

int VoalgoCaptureDepthDeinit(void** handle) {
    // Clears the stored picture records, so the instance no longer points at pixels the caller may
    // free after the capture. Configuration and rig stay for the next Init.
    return Calls().Unprepare(handle, "VoalgoCaptureDepthDeinit", [](DepthInstance& instance) {
        instance.main = VoImage{};
        instance.aux = VoImage{};
    });
}

int VoalgoCaptureDepthDestory(void** handle) {
    return Calls().Release(handle, "VoalgoCaptureDepthDestory");
}
