/*
 * Works out where a capture is focused and runs the checks and metadata reads that open a stage.
 * ReadCaptureFocus collects the raw face, point and autofocus state; ApplyFocusPointRule then
 * decides whether the face replaces the point. Failed argument checks and metadata reads come back
 * as a status for the stage to act on.
 */
#include "VoDualCamBokehStages.h"

#include <string.h>

#include "PluginProperties.h"
#include "VoBufferAdapters.h"
#include "VoDualCamBokehPlugin.h"
#include "nodeMetaData.h"

namespace voalgo2 {
namespace {
constexpr uint32_t kAfStateActiveScan = 3;     // ANDROID_CONTROL_AF_STATE_ACTIVE_SCAN
constexpr uint32_t kAfStateFocusedLocked = 4;  // ANDROID_CONTROL_AF_STATE_FOCUSED_LOCKED
}  // namespace

// Leaves *point alone and returns false while autofocus is in state 3 or 4 or the face has no
// area. A face centre outside 1..width or 1..height is replaced by the image centre: in a
// 4000x3000 image a face at left 3900 with width 400 gives x 4100, so the point becomes (2000,
// 1500) and the result is still true.
bool ApplyFocusPointRule(__DevImage_point* point, const AlgoMultiCams::VoFaceRect& face,
                         uint32_t afState, uint32_t width, uint32_t height) {
    if (afState == kAfStateActiveScan || afState == kAfStateFocusedLocked) return false;
    if (face.width == 0 || face.height == 0) return false;
    int32_t x = face.left + face.width / 2;
    int32_t y = face.top + face.height / 2;
    if (x < 1 || y < 1 || static_cast<int64_t>(x) > width || static_cast<int64_t>(y) > height) {
        x = static_cast<int32_t>(width / 2);
        y = static_cast<int32_t>(height / 2);
    }
    point->x = x;
    point->y = y;
    return true;
}

int ReadCaptureFocus(NodeMetaData& meta, camera_metadata* metadata, DevImageBuf* image,
                     CaptureFocus* focus) {
    memset(focus, 0, sizeof(*focus));
    InputMetadataBokeh bokehRecord;
    memset(&bokehRecord, 0, sizeof(bokehRecord));
    meta.GetInputMetadataBokeh(metadata, &bokehRecord);
    meta.GetMaxFaceRect(metadata, image, bokehRecord.fovConfig, bokehRecord.generateModelConfig,
                        &focus->face);
    const int status = meta.GetfocusTP(metadata, image, bokehRecord.fovConfig,
                                       bokehRecord.generateModelConfig, &focus->point);
    meta.GetAFState(metadata, &focus->afState);
    return status;
}

int VoDualCamBokehPlugin::BeginStageSetup(const ImageList& mainImages, const ImageList& auxImages,
                                          DevImageBuf* outputMain, DevImageBuf* outputAux,
                                          const MetadataList& metadata,
                                          AlgoMultiCams::ALGO_CAPTURE_FRAME* scale,
                                          InputMetadataBokeh* bokehRecord, const DevSrcPos& at) {
    // On this -1 neither *scale nor *bokehRecord has been written.
    if (mainImages.empty() || auxImages.empty() || outputMain == nullptr || outputAux == nullptr ||
        metadata.empty() || m_pNodeMetaData == nullptr) {
        BOKEH_LOGE_AT(at, "error invalid param");
        return -1;
    }
    m_pCurMetadata = metadata[0];
    GetImageScale(mainImages[0].width, mainImages[0].height, *scale);
    memset(bokehRecord, 0, sizeof(*bokehRecord));
    const int status = m_pNodeMetaData->GetInputMetadataBokeh(m_pCurMetadata, bokehRecord);
    if (status != 0) BOKEH_LOGE_AT(at, "GetInputMetadataBokeh err");
    return status;
}

uint8_t SingleCameraDepthFlag(int32_t superNightEnabled) {
    if (superNightEnabled == 0) return 0;
    const int32_t property = GetPluginProperties().isSingleCameraDepth;
    // A negative property overrides nothing, so super night alone gives 1; 0 switches the flag
    // off.
    return property >= 0 ? (property != 0 ? 1 : 0) : 1;
}

}  // namespace voalgo2
