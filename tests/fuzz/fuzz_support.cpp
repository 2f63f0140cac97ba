/*
 * Turns fuzzer bytes into a metadata block and drives the accessor's getters over such a block. A
 * target calls QuietLogs first for each input, since the log sink, the offline log and the log
 * level are shared by the whole process and outlive one input. FuzzedBlock draws from the provider
 * in a fixed order, so the same bytes rebuild the same block. ReadEverything then checks one count
 * itself and leaves bad memory accesses to the sanitizers.
 */
#include "fuzz_support.h"

#include <string.h>

#include <string>
#include <vector>

#include <capbokeh/logcat_capture.h>
#include <capture_metadata/TagNames.h>
#include <system/camera_metadata_tags.h>
#include <vodebug/VoDebug.h>

#include "dev_log.h"

namespace capbokeh_fuzz {

namespace tag = capture_metadata::tag;

namespace {

void Discard(void*, int, const char*, const char*) {}

// Record must be trivially copyable, because its bytes are overwritten directly.
template <class Record>
Record FuzzedRecord(FuzzedDataProvider& input) {
    Record record;
    memset(&record, 0, sizeof(record));
    // ConsumeBytes returns fewer bytes once the input runs dry; the rest of the record then stays
    // zero from the memset above.
    const std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(sizeof(record));
    if (!bytes.empty()) memcpy(&record, bytes.data(), bytes.size());
    return record;
}

}  // namespace

void QuietLogs(const uint8_t* data, size_t size) {
    // A static initializer runs once, so the sink is installed on the first call and later inputs
    // skip it.
    static const bool installed = [] {
        capbokeh_logcat_set_sink(Discard, nullptr);
        return true;
    }();
    (void)installed;
    vodebug::VoDebugInterface::getInstance()->clear();
    // The last byte decides: 0x20 formats the lines, 0x21 filters them. An empty input has no last
    // byte and filters.
    const bool formatted = size > 0 && data[size - 1] % 16 == 0;
    __atomic_store_n(&m_DEV_LOG_level, formatted ? DEV_LOG_ERROR : DEV_LOG_ERROR + 1,
                     __ATOMIC_RELAXED);
}

capture_metadata::MetadataBlock FuzzedBlock(FuzzedDataProvider& input) {
    capture_metadata::MetadataBlock block;
    // One bit per tag, taken from the lowest up in the order of the calls below: 0x5 sets kMDMode
    // and kAsdEnabled and nothing else. The calls use 29 of the 32 bits; a 33rd would share the
    // first one's bit, and the modulo keeps the shift defined.
    const uint32_t present = input.ConsumeIntegral<uint32_t>();
    int bit = 0;
    auto next = [&] { return (present >> (bit++ % 32)) & 1; };
    for (const char* name :
         {tag::kMDMode, tag::kLighting, tag::kAsdEnabled, tag::kSceneDetected, tag::kSupernightMode,
          tag::kBeautyMode, tag::kThermalLevel, tag::kBeautySkinSmoothRatio,
          tag::kBeautyEnlargeEyeRatio, tag::kBeautySlimFaceRatio, tag::kBeautyNoseRatio,
          tag::kBeautyChinRatio, tag::kBeautyLipsRatio, tag::kBeautyHairlineRatio,
          tag::kBeautyEyeBrowDyeRatio}) {
        if (next()) block.setInt32(name, input.ConsumeIntegral<int32_t>());
    }
    for (uint32_t id : {uint32_t(ANDROID_JPEG_ORIENTATION), uint32_t(ANDROID_SENSOR_SENSITIVITY),
                        uint32_t(ANDROID_CONTROL_AE_EXPOSURE_COMPENSATION)}) {
        if (next()) block.setInt32(id, input.ConsumeIntegral<int32_t>());
    }
    if (next()) block.setByte(uint32_t(ANDROID_CONTROL_AF_STATE), input.ConsumeIntegral<uint8_t>());
    for (const char* name :
         {tag::kHdrEnabled, tag::kSuperNightEnabled, tag::kFallback, tag::kStylizationType}) {
        if (next()) block.setByte(name, input.ConsumeIntegral<uint8_t>());
    }
    for (const char* name : {tag::kLaserDist, tag::kUserZoomRatio, tag::kSensorBpsGain}) {
        if (next()) block.setFloat(name, input.ConsumeFloatingPoint<float>());
    }
    if (next()) {
        // Up to 12 characters, perhaps none, stored by length without a terminating zero.
        const std::string text = input.ConsumeRandomLengthString(12);
        block.setValues(tag::kFNumberApplied, text.data(), text.size());
    }
    if (next()) block.setRecord(tag::kAecFrameControl, FuzzedRecord<AECFrameControl>(input));
    if (next()) {
        block.setRecord(tag::kInputMetadataBokeh, FuzzedRecord<InputMetadataBokeh>(input));
    }
    return block;
}

void ReadEverything(voalgo2::NodeMetaData& a, camera_metadata* meta, uint32_t width,
                    uint32_t height) {
    // The getters share these outputs and their results are ignored: an absent tag is as good an
    // input as a present one.
    float f = 0;
    uint32_t u = 0;
    int i = 0;
    uint64_t u64 = 0;
    int8_t s8 = 0;
    uint8_t u8 = 0;
    LaserDistance laser{};
    a.GetFNumberApplied(meta, &f);
    a.GetRotateAngle(meta, &u);
    a.GetMDMode(meta, &i);
    a.GetLightingMode(meta, &i);
    a.GetHdrEnabled(meta, &i);
    a.GetAsdEnabled(meta, &i);
    a.GetSceneDetected(meta, &i);
    a.GetLaserDist(meta, &laser);
    a.GetSensitivity(meta, &i);
    a.GetLux_index(meta, &f);
    a.GetExposureTime(meta, &u64);
    a.GetLinearGain(meta, &f);
    a.GetAECsensitivity(meta, &f);
    a.GetExpValue(meta, &i);
    a.GetSuperNightEnabled(meta, &i);
    a.GetSupernightMode(meta, &i);
    a.GetbeautyMode(meta, &i);
    a.GetThermalLevel(meta, &i);
    a.GetZoomRatio(meta, &f);
    a.GetFallbackStatus(meta, &s8);
    a.GetStylizationType(meta, &u8);
    a.GetAFState(meta, &u);
    a.GetfocusDistCm(meta, &i);
    InputMetadataBokeh bokeh;
    a.GetInputMetadataBokeh(meta, &bokeh);
    _tag_ARC_HDR_AEINFO ae{};
    a.GetAEInfo(meta, &ae);
    ChiRect active{};
    a.GetActiveArraySizeMain(meta, &active);
    // Only the size is filled in; every other field of the image stays zero.
    DevImageBuf image;
    memset(&image, 0, sizeof(image));
    image.width = width;
    image.height = height;
    AlgoMultiCams::VoFaceRect face{};
    a.GetMaxFaceRect(meta, &image, 0, 0, &face);
    _tag_VOAI_HDR_FACEINFO faces;
    memset(&faces, 0, sizeof(faces));
    a.GetFaceRect(meta, &image, 0, 0, &faces);
    __DevImage_Rect region{};
    a.GetfocusROI(meta, &image, 0, 0, &region);
    __DevImage_point point{};
    a.GetfocusTP(meta, &image, 0, 0, &point);
    voalgo2::BeautyInfo beauty;
    memset(&beauty, 0, sizeof(beauty));
    // Starts at 0, so a getter that leaves the count alone passes the range check below.
    int count = 0;
    a.GetbeautyFeatureInfo(meta, &beauty, &count);
    if (count < 0 || count > voalgo2::kBeautyInfoPairs) abort();
}

}  // namespace capbokeh_fuzz
