// The capture metadata accessor: every value the stages read from a camera
// metadata block, vendor tags by dotted name and Android tags by id, and the
// mapping of sensor-space faces and focus regions into image space.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <voalgo2/CameraMetadataRecords.h>

#include "dev_image.h"
#include "dev_settings.h"
#include "nodeMetaDataRecords.h"

struct camera_metadata;

namespace voalgo2 {

// Results: 0 with the output written; otherwise -2 (bad argument, tag absent)
// or the parser's own status, with the output untouched. Values are read from
// the block on every call, so one object serves any block and any thread.
class DEV_API NodeMetaData {
  public:
    NodeMetaData();
    virtual ~NodeMetaData();

    int32_t Init(unsigned int config0, unsigned int config1);

    // By name when tagName is set, else by tagId; *data then points into meta.
    // count is accepted and not used.
    int32_t GetMetaData(camera_metadata* meta, const char* tagName, unsigned int tagId, void** data,
                        unsigned int* count);
    // Always by name; tagId only takes part in the argument check.
    int32_t SetMetaData(camera_metadata* meta, const char* tagName, unsigned int tagId, void* data,
                        unsigned int count);

    int32_t GetFNumberApplied(camera_metadata* meta, float* fNumber);
    int32_t GetRotateAngle(camera_metadata* meta, uint32_t* angle);
    int32_t GetMDMode(camera_metadata* meta, int* mode);
    int32_t GetLightingMode(camera_metadata* meta, int* mode);
    int32_t GetHdrEnabled(camera_metadata* meta, int* enabled);
    int32_t GetAsdEnabled(camera_metadata* meta, int* enabled);
    int32_t GetSceneDetected(camera_metadata* meta, int* scene);
    int32_t GetLaserDist(camera_metadata* meta, LaserDistance* distance);
    int32_t GetSensitivity(camera_metadata* meta, int* iso);
    int32_t GetLux_index(camera_metadata* meta, float* lux);
    int32_t GetExposureTime(camera_metadata* meta, uint64_t* exposureTime);
    int32_t GetLinearGain(camera_metadata* meta, float* gain);
    int32_t GetAECsensitivity(camera_metadata* meta, float* sensitivity);
    int32_t GetExpValue(camera_metadata* meta, int* ev);
    int32_t GetSuperNightEnabled(camera_metadata* meta, int* enabled);
    int32_t GetSupernightMode(camera_metadata* meta, int* mode);
    int32_t GetbeautyMode(camera_metadata* meta, int* mode);
    int32_t GetThermalLevel(camera_metadata* meta, int* level);
    int32_t GetZoomRatio(camera_metadata* meta, float* ratio);
    int32_t GetFallbackStatus(camera_metadata* meta, int8_t* status);
    int32_t GetStylizationType(camera_metadata* meta, uint8_t* type);
    int32_t GetAFState(camera_metadata* meta, uint32_t* state);
    // Focus distance of the main camera's entry; 0 and untouched when none is main.
    int32_t GetfocusDistCm(camera_metadata* meta, int* centimetres);
    int32_t GetInputMetadataBokeh(camera_metadata* meta, InputMetadataBokeh* record);
    // Fills the first six fields; a failure of the AEC record leaves field 3 written.
    int32_t GetAEInfo(camera_metadata* meta, _tag_ARC_HDR_AEINFO* info);

    int32_t GetActiveArraySizeMain(camera_metadata* meta, ChiRect* activeArray);
    // Maps a sensor rectangle into a width x height image that shows crop; 0 or -1.
    int32_t MapRectToInput(ChiRect rect, ChiRect crop, int width, int height, __DevImage_Rect* out);
    // The two unsigned values of the operations below are accepted and not used.
    int32_t GetMaxFaceRect(camera_metadata* meta, DevImageBuf* image, unsigned int, unsigned int,
                           AlgoMultiCams::VoFaceRect* face);
    int32_t GetFaceRect(camera_metadata* meta, DevImageBuf* image, unsigned int, unsigned int,
                        _tag_VOAI_HDR_FACEINFO* faces);
    int32_t GetfocusROI(camera_metadata* meta, DevImageBuf* image, unsigned int, unsigned int,
                        __DevImage_Rect* region);
    // Centre of the focus region; (0, 0) when the region cannot be read.
    int32_t GetfocusTP(camera_metadata* meta, DevImageBuf* image, unsigned int, unsigned int,
                       __DevImage_point* point);
    // The non-zero beauty settings in feature order; *count of them.
    int32_t GetbeautyFeatureInfo(camera_metadata* meta, BeautyInfo* info, int* count);

    // GetMetaData that also hands back the value's size and refuses a value
    // shorter than need bytes, with the message and status of an absent tag.
    int32_t GetMetaDataOf(camera_metadata* meta, const char* tagName, unsigned int tagId,
                          size_t need, void** data, size_t* bytes);

private:
    uint32_t m_config0;
    uint32_t m_config1;
};

}  // namespace voalgo2
