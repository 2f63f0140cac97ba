/*
 * Reads camera settings and capture results out of a camera_metadata block and hands them back as
 * plain values. A scalar getter names its tag, the least size it accepts and a conversion, and
 * passes them to ReadScalar, which goes through GetMetaDataOf to the vendor parser.
 * GetInputMetadataBokeh and GetAEInfo call GetMetaDataOf directly because they deliver a whole
 * record or several values. Status 0 means the lookup succeeded; refused arguments and absent or
 * short values both give -2, and other parser codes pass through unchanged.
 */
#include "nodeMetaData.h"

#include <stdlib.h>
#include <string.h>

#include <voalgo2/VendorMetadataParser.h>

#include "BokehLog.h"
#include "dev_registry.h"

namespace voalgo2 {

namespace {

// These tags are looked up by number through getTagValue, whereas the named ones below go through
// getVTagValue.
constexpr unsigned int kTagJpegOrientation = 0x70003;
constexpr unsigned int kTagSensorSensitivity = 0xE0002;
constexpr unsigned int kTagAeExposureCompensation = 0x10001;
constexpr unsigned int kTagAfState = 0x10020;

const char kTagFNumberApplied[] = "talvex.bokeh.fNumberApplied";
const char kTagAecFrameControl[] = "org.quic.camera2.statsconfigs.AECFrameControl";
const char kTagInputMetadataBokeh[] = "com.qti.chi.multicamerainputmetadata.InputMetadataBokeh";

const char kGetMetadataErr[] = "GetMetadata err";

// A tag for a scalar getter: by name, or by id when name is null.
struct TagKey {
    // When both members are set the name wins and the id is ignored.
    const char* name;
    unsigned int id;
};

// Copying the bytes avoids any assumption about how the value is aligned in the metadata. Nothing
// is bounds-checked here, so the caller must already have required at least offset plus sizeof(T)
// bytes.
template <class T>
T ValueAt(const void* data, size_t offset = 0) {
    T value;
    memcpy(&value, static_cast<const uint8_t*>(data) + offset, sizeof(value));
    return value;
}

// The scalar getter's steps: refuse a null output, look the tag up (a value
// shorter than need bytes counts as absent), log the getter's own line on
// failure, else convert the value and its size into the output.
template <class Out, class Convert>
int32_t ReadScalar(NodeMetaData& accessor, DevSrcPos at, camera_metadata* meta, TagKey tag,
                   size_t need, const char* failure, Out* out, Convert convert) {
    if (out == nullptr) {
        BOKEH_LOGE_AT(at, "arg err");
        return -2;
    }
    void* data = nullptr;
    size_t bytes = 0;
    // On failure the output keeps its old value, since it is written only after this status has
    // been checked.
    const int32_t status = accessor.GetMetaDataOf(meta, tag.name, tag.id, need, &data, &bytes);
    if (status != 0) {
        BOKEH_LOGE_AT(at, "%s", failure);
        return status;
    }
    *out = convert(data, bytes);
    return 0;
}

// The size argument is ignored because ReadScalar has already enforced the minimum; a getter using
// this must pass a need of at least sizeof(T).
template <class T>
T Whole(const void* data, size_t) {
    return ValueAt<T>(data);
}

// One field of the AEC frame-control record.
template <class T, size_t Offset>
T AecField(const void* data, size_t) {
    // This checks the layout at compile time only. The length of the record actually found is
    // checked through need, so each getter must pass a need that reaches the end of the same
    // field.
    static_assert(Offset + sizeof(T) <= sizeof(AECFrameControl), "inside the record");
    return ValueAt<T>(data, Offset);
}

// Byte offset from the start of the record: where the exposure entries begin plus the field's
// place within the first entry.
constexpr size_t kAecEntry0Sensitivity =
    offsetof(AECFrameControl, exposureInfo) + offsetof(AECExposureData, sensitivity);
// Skips two whole entries to reach the one with index 2, which supplies the exposure time, gain
// and sensitivity getters.
constexpr size_t kAecEntry2 = offsetof(AECFrameControl, exposureInfo) + 2 * sizeof(AECExposureData);
constexpr size_t kAecEntry2ExposureTime = kAecEntry2 + offsetof(AECExposureData, exposureTime);
constexpr size_t kAecEntry2LinearGain = kAecEntry2 + offsetof(AECExposureData, linearGain);
constexpr size_t kAecEntry2Sensitivity = kAecEntry2 + offsetof(AECExposureData, sensitivity);
constexpr size_t kAecLuxIndex = offsetof(AECFrameControl, luxIndex);

// The entry of the primary camera is the one whose own id equals the primary id stored beside it.
bool IsMainCamera(const BokehCameraMetadata& entry) {
    return entry.cameraId == entry.primaryCameraId;
}

}  // namespace

NodeMetaData::NodeMetaData() : m_config0(0), m_config1(0) {}

NodeMetaData::~NodeMetaData() = default;

int32_t NodeMetaData::Init(unsigned int config0, unsigned int config1) {
    m_config0 = config0;
    m_config1 = config1;
    return 0;
}

// Accepts a value of any size and doesn't report that size; the last parameter is left untouched.
// Set *data to null before the call, because with no minimum size a null pointer is the only sign
// of a missing tag.
int32_t NodeMetaData::GetMetaData(camera_metadata* meta, const char* tagName, unsigned int tagId,
                                  void** data, unsigned int*) {
    size_t bytes = 0;
    return GetMetaDataOf(meta, tagName, tagId, 0, data, &bytes);
}

int32_t NodeMetaData::GetMetaDataOf(camera_metadata* meta, const char* tagName, unsigned int tagId,
                                    size_t need, void** data, size_t* bytes) {
    // A null data pointer would leave nothing to hand the value back through.
    if (meta == nullptr || (tagName == nullptr && tagId == 0) || data == nullptr ||
        bytes == nullptr) {
        BOKEH_LOGE("pArg is null");
        return -2;
    }
    *bytes = 0;
    // The name takes precedence, and tagId is used only when there is no name.
    const int32_t result = tagName != nullptr
                               ? VendorMetadataParser::getVTagValue(meta, tagName, data, bytes)
                               : VendorMetadataParser::getTagValue(meta, tagId, data, bytes);
    // The pointer is cleared so that a value that is too short can't be used by mistake. With a
    // need of 4, a value of 2 bytes ends here just like a missing tag.
    if (*data == nullptr || *bytes < need) {
        *data = nullptr;
        BOKEH_LOGE("GetMetadata err");
        return -2;
    }
    // A non-zero parser status is passed on even when data was found, and the getters treat it as
    // a failure.
    return result;
}

int32_t NodeMetaData::SetMetaData(camera_metadata* meta, const char* tagName, unsigned int tagId,
                                  void* data, unsigned int count) {
    if (meta == nullptr || (tagName == nullptr && tagId == 0)) {
        BOKEH_LOGE("pArg is null");
        return -2;
    }
    return VendorMetadataParser::setVTagValue(meta, tagName, data, count);
}

int32_t NodeMetaData::GetFNumberApplied(camera_metadata* meta, float* fNumber) {
    // The value is text, so no minimum size is asked for; an empty or non-numeric value converts
    // to 0.
    return ReadScalar(*this, DEV_HERE, meta, {kTagFNumberApplied, 0}, 0, kGetMetadataErr, fNumber,
                      [](const void* data, size_t bytes) {
                          // At most 8 characters of the value, up to the first zero byte.
                          const char* text = static_cast<const char*>(data);
                          // The ninth character stays zero, so strtod finds an end even when all
                          // eight are filled. The text 2.8 gives 2.8, while 12.3456789 is cut to
                          // 12.34567.
                          char digits[9] = {};
                          for (size_t i = 0; i < 8 && i < bytes && text[i] != '\0'; ++i)
                              digits[i] = text[i];
                          return static_cast<float>(strtod(digits, nullptr));
                      });
}

int32_t NodeMetaData::GetRotateAngle(camera_metadata* meta, uint32_t* angle) {
    return ReadScalar(*this, DEV_HERE, meta, {nullptr, kTagJpegOrientation}, sizeof(int32_t),
                      kGetMetadataErr, angle, [](const void* data, size_t) {
                          // A negative angle wraps instead of being normalised: -90 comes out as
                          // 4294967206.
                          return static_cast<uint32_t>(ValueAt<int32_t>(data));
                      });
}

int32_t NodeMetaData::GetMDMode(camera_metadata* meta, int* mode) {
    return ReadScalar(*this, DEV_HERE, meta, {"talvex.bokeh.MDMode", 0}, sizeof(int32_t),
                      kGetMetadataErr, mode, Whole<int32_t>);
}

int32_t NodeMetaData::GetLightingMode(camera_metadata* meta, int* mode) {
    return ReadScalar(*this, DEV_HERE, meta, {"talvex.portrait.lighting", 0}, sizeof(int32_t),
                      kGetMetadataErr, mode, Whole<int32_t>);
}

int32_t NodeMetaData::GetHdrEnabled(camera_metadata* meta, int* enabled) {
    // Only the lowest bit counts, so a stored 3 gives 1 and a stored 2 gives 0.
    return ReadScalar(*this, DEV_HERE, meta, {"talvex.bokeh.hdrEnabled", 0}, 1, kGetMetadataErr,
                      enabled, [](const void* data, size_t) { return ValueAt<uint8_t>(data) & 1; });
}

int32_t NodeMetaData::GetAsdEnabled(camera_metadata* meta, int* enabled) {
    return ReadScalar(*this, DEV_HERE, meta, {"talvex.ai.asd.enabled", 0}, sizeof(int32_t),
                      kGetMetadataErr, enabled, Whole<int32_t>);
}

int32_t NodeMetaData::GetSceneDetected(camera_metadata* meta, int* scene) {
    return ReadScalar(*this, DEV_HERE, meta, {"talvex.ai.asd.sceneDetected", 0}, sizeof(int32_t),
                      kGetMetadataErr, scene, Whole<int32_t>);
}

int32_t NodeMetaData::GetLaserDist(camera_metadata* meta, LaserDistance* distance) {
    // The value goes through a local because the output is a struct. A null distance is turned
    // into a null output, which ReadScalar refuses, so the member is written only when distance is
    // valid.
    float value = 0;
    const int32_t status =
        ReadScalar(*this, DEV_HERE, meta, {"talvex.ai.misd.laserDist", 0}, sizeof(float),
                   kGetMetadataErr, distance ? &value : nullptr, Whole<float>);
    if (status == 0) distance->distance = value;
    return status;
}

// Reads the integer from the sensor tag; GetAECsensitivity instead takes a float from the AEC
// record, so the two need not agree.
int32_t NodeMetaData::GetSensitivity(camera_metadata* meta, int* iso) {
    return ReadScalar(*this, DEV_HERE, meta, {nullptr, kTagSensorSensitivity}, sizeof(int32_t),
                      kGetMetadataErr, iso, Whole<int32_t>);
}

int32_t NodeMetaData::GetLux_index(camera_metadata* meta, float* lux) {
    // The need ends at luxIndex, not at the end of the record, so a record cut off after that
    // field is still accepted.
    return ReadScalar(*this, DEV_HERE, meta, {kTagAecFrameControl, 0}, kAecLuxIndex + sizeof(float),
                      kGetMetadataErr, lux, AecField<float, kAecLuxIndex>);
}

// Reads entry 2 of the exposure entries, and the size check reaches just past its 8-byte
// exposureTime.
int32_t NodeMetaData::GetExposureTime(camera_metadata* meta, uint64_t* exposureTime) {
    return ReadScalar(*this, DEV_HERE, meta, {kTagAecFrameControl, 0},
                      kAecEntry2ExposureTime + sizeof(uint64_t), kGetMetadataErr, exposureTime,
                      AecField<uint64_t, kAecEntry2ExposureTime>);
}

int32_t NodeMetaData::GetLinearGain(camera_metadata* meta, float* gain) {
    return ReadScalar(*this, DEV_HERE, meta, {kTagAecFrameControl, 0},
                      kAecEntry2LinearGain + sizeof(float), kGetMetadataErr, gain,
                      AecField<float, kAecEntry2LinearGain>);
}

int32_t NodeMetaData::GetAECsensitivity(camera_metadata* meta, float* sensitivity) {
    return ReadScalar(*this, DEV_HERE, meta, {kTagAecFrameControl, 0},
                      kAecEntry2Sensitivity + sizeof(float), kGetMetadataErr, sensitivity,
                      AecField<float, kAecEntry2Sensitivity>);
}

// Android stores this compensation as a count of steps, and it is returned unscaled, so converting
// it to EV is left to the caller.
int32_t NodeMetaData::GetExpValue(camera_metadata* meta, int* ev) {
    return ReadScalar(*this, DEV_HERE, meta, {nullptr, kTagAeExposureCompensation}, sizeof(int32_t),
                      kGetMetadataErr, ev, Whole<int32_t>);
}

// Unlike GetHdrEnabled, this returns the whole byte, so a stored 2 comes out as 2; test for
// non-zero rather than for 1.
int32_t NodeMetaData::GetSuperNightEnabled(camera_metadata* meta, int* enabled) {
    return ReadScalar(
        *this, DEV_HERE, meta, {"talvex.bokeh.superNightEnabled", 0}, 1, kGetMetadataErr, enabled,
        [](const void* data, size_t) { return static_cast<int>(ValueAt<uint8_t>(data)); });
}

int32_t NodeMetaData::GetSupernightMode(camera_metadata* meta, int* mode) {
    return ReadScalar(*this, DEV_HERE, meta, {"talvex.kora.supernight.mode", 0}, sizeof(int32_t),
                      kGetMetadataErr, mode, Whole<int32_t>);
}

int32_t NodeMetaData::GetbeautyMode(camera_metadata* meta, int* mode) {
    return ReadScalar(*this, DEV_HERE, meta, {"talvex.beauty.beautyMode", 0}, sizeof(int32_t),
                      kGetMetadataErr, mode, Whole<int32_t>);
}

int32_t NodeMetaData::GetThermalLevel(camera_metadata* meta, int* level) {
    return ReadScalar(*this, DEV_HERE, meta, {"talvex.thermal.thermalLevel", 0}, sizeof(int32_t),
                      kGetMetadataErr, level, Whole<int32_t>);
}

int32_t NodeMetaData::GetZoomRatio(camera_metadata* meta, float* ratio) {
    // Checking here makes a null block log only this line, instead of the lookup's message
    // followed by the failure text. The result is -2 either way.
    if (meta == nullptr) {
        BOKEH_LOGE("arg err");
        return -2;
    }
    return ReadScalar(*this, DEV_HERE, meta, {"talvex.snapshot.userZoomRatio", 0}, sizeof(float),
                      "GetMetaData talvex.snapshot.userZoomRatio fail", ratio, Whole<float>);
}

int32_t NodeMetaData::GetFallbackStatus(camera_metadata* meta, int8_t* status) {
    if (meta == nullptr) {
        BOKEH_LOGE("arg err");
        return -2;
    }
    // The byte is signed, so a stored 0xFF is returned as -1; GetStylizationType reads its byte
    // unsigned and would give 255.
    return ReadScalar(*this, DEV_HERE, meta, {"talvex.bokeh.fallback", 0}, 1, "GetMetadata fail",
                      status, Whole<int8_t>);
}

int32_t NodeMetaData::GetStylizationType(camera_metadata* meta, uint8_t* type) {
    if (meta == nullptr) {
        BOKEH_LOGE("arg err");
        return -2;
    }
    return ReadScalar(*this, DEV_HERE, meta, {"com.talvex.sessionparams.stylizationType", 0}, 1,
                      "GetMetadata fail", type, Whole<uint8_t>);
}

// The state is a single byte, widened without sign extension, so one byte is all the lookup
// requires.
int32_t NodeMetaData::GetAFState(camera_metadata* meta, uint32_t* state) {
    return ReadScalar(
        *this, DEV_HERE, meta, {nullptr, kTagAfState}, 1,
        "GetMetadata ANDROID_CONTROL_AF_STATE err", state,
        [](const void* data, size_t) { return static_cast<uint32_t>(ValueAt<uint8_t>(data)); });
}

int32_t NodeMetaData::GetfocusDistCm(camera_metadata* meta, int* centimetres) {
    if (centimetres == nullptr) {
        BOKEH_LOGE("arg err");
        return -2;
    }
    InputMetadataBokeh record;
    memset(&record, 0, sizeof(record));
    // A missing record is logged by GetMetaDataOf, by GetInputMetadataBokeh and again here, so
    // three error lines can stand for one failure.
    const int32_t status = GetInputMetadataBokeh(meta, &record);
    if (status != 0) {
        BOKEH_LOGE("GetMetadata err");
        return status;
    }
    // If no entry is the main camera, the result is still 0 and *centimetres keeps its old value,
    // so callers should preset it. If several match, the last one wins.
    for (const BokehCameraMetadata& entry : record.cameraMetadata) {
        if (IsMainCamera(entry)) *centimetres = entry.focusDistanceCm;
    }
    return 0;
}

int32_t NodeMetaData::GetInputMetadataBokeh(camera_metadata* meta, InputMetadataBokeh* record) {
    if (record == nullptr) {
        BOKEH_LOGE("arg err");
        return -2;
    }
    void* data = nullptr;
    size_t bytes = 0;
    const int32_t status =
        GetMetaDataOf(meta, kTagInputMetadataBokeh, 0, sizeof(InputMetadataBokeh), &data, &bytes);
    if (status != 0) {
        BOKEH_LOGE("GetMetadata err");
        return status;
    }
    // The caller gets its own copy, and the lookup has already required the full record size, so
    // this never reads past the value found.
    memcpy(record, data, sizeof(InputMetadataBokeh));
    return 0;
}

// Combines two tags, the sensor gain and the AEC record. If the second lookup fails, sensorGain
// has already been written, so use the contents only when the result is 0.
int32_t NodeMetaData::GetAEInfo(camera_metadata* meta, _tag_ARC_HDR_AEINFO* info) {
    if (info == nullptr) {
        BOKEH_LOGE("arg err");
        return -2;
    }
    void* data = nullptr;
    size_t bytes = 0;
    int32_t status = GetMetaDataOf(meta, "com.qti.sensorbps.gain", 0, sizeof(float), &data, &bytes);
    if (status != 0) {
        BOKEH_LOGE("GetMetadata err");
        return status;
    }
    info->sensorGain = ValueAt<float>(data);

    // GetMetaDataOf resets the size but not the pointer, so the first tag's address is cleared
    // before the variable is used again.
    data = nullptr;
    // One lookup serves all the reads below. The size check reaches only to the end of luxIndex,
    // so reading entries 0 and 2 depends on the exposure entries lying before luxIndex in the
    // record.
    status =
        GetMetaDataOf(meta, kTagAecFrameControl, 0, kAecLuxIndex + sizeof(float), &data, &bytes);
    if (status != 0) {
        BOKEH_LOGE("GetMetadata err");
        return status;
    }
    info->luxIndex = ValueAt<float>(data, kAecLuxIndex);
    info->linearGain = ValueAt<float>(data, kAecEntry2LinearGain);
    // Entry 2 relative to entry 0: sensitivities of 400 and 100 give a ratio of 4.
    info->sensitivityRatio =
        ValueAt<float>(data, kAecEntry2Sensitivity) / ValueAt<float>(data, kAecEntry0Sensitivity);
    // The two EV limits are fixed and don't come from the metadata.
    info->maxEvRatio = 8.0f;
    info->minEvRatio = 4.0f;
    return 0;
}

}  // namespace voalgo2
