// The HDR stage: the first three main images, shot at different exposures,
// fused into one picture by an HDR library instance that lives for one call.
#include <string.h>

#include <TvxHdrBokeh.h>

#include "BokehLog.h"
#include "VoBufferAdapters.h"
#include "VoDualCamBokehPlugin.h"
#include "VoDualCamBokehStages.h"
#include "nodeMetaData.h"

namespace voalgo2 {
namespace {

// Both the frame count given to the library and the lower limit on images and metadata records
// come from this value. Images beyond the third are ignored by the merge.
constexpr int kHdrFrames = 3;
constexpr uint8_t kHdrMetaVersion = 10;
constexpr unsigned long kInitForecastMs = 1000;
constexpr unsigned long kProcessForecastMs = 2000;
constexpr int kUserCancel = 6;  // MERR_USER_CANCEL

}  // namespace

// TVX_HDRBOKEH_Process receives this function together with the plugin as user, which is how a
// static function reaches m_hdrCancel. Returning 0 lets the merge go on, and a non-zero flag turns
// the answer into 6. Without a user pointer there is no flag to read, so the merge continues.
int VoDualCamBokehPlugin::ProcessHdrCb(long, long, void* user) {
    if (user == nullptr) return 0;
    if (static_cast<VoDualCamBokehPlugin*>(user)->m_hdrCancel == 0) return 0;
    BOKEH_LOGE("MERR_USER_CANCEL");
    return kUserCancel;
}

// Runs with m_mutexHdr_Id held by RunHdrAndBeauty, after InitDepth. All inputs are gathered before
// the library instance is created, so the early returns have nothing to release and leave output
// untouched. Once Init has been called, control stays on one path down to the clean-up at the end.
int VoDualCamBokehPlugin::ProcessHdr(const ImageList& mainImages, DevImageBuf* output,
                                     const MetadataList& metadata) {
    if (output == nullptr || mainImages.empty() || metadata.empty() || m_pNodeMetaData == nullptr) {
        BOKEH_LOGE("ARG ERR");
        return -1;
    }
    NodeMetaData& meta = *m_pNodeMetaData;
    ImageList mains = mainImages;  // the adapters take writable records

    uint32_t rotation = 0;
    meta.GetRotateAngle(metadata[0], &rotation);
    uint8_t stylization = 0;
    meta.GetStylizationType(metadata[0], &stylization);
    InputMetadataBokeh bokehRecord;
    memset(&bokehRecord, 0, sizeof(bokehRecord));
    meta.GetInputMetadataBokeh(m_pCurMetadata, &bokehRecord);
    HDRMetaData hdrMetaData;
    memset(&hdrMetaData, 0, sizeof(hdrMetaData));
    hdrMetaData.version = kHdrMetaVersion;
    hdrMetaData.frameCount = kHdrFrames;
    // The library takes the angle in quarter turns: 270 degrees becomes 3, and 0 stays 0.
    hdrMetaData.rotation = static_cast<uint8_t>(rotation / 90);
    hdrMetaData.stylizationType = stylization;
    meta.GetFaceRect(metadata[0], &mains[0], bokehRecord.fovConfig, bokehRecord.generateModelConfig,
                     &hdrMetaData.faceInfo);

    HDR_EXPOSURE_BLOCK block;
    // The zero fill wipes whatever the constructor stored in the block, so algoParams is assigned
    // a newly constructed value afterwards. In the opposite order its defaults would be lost.
    memset(static_cast<void*>(&block), 0, sizeof(block));
    block.algoParams = _VOAI_HDR_ALGO_PARAMS();
    meta.GetAEInfo(m_pCurMetadata, &block.aeInfo);

    // processRequest turns HDR off for a single main image but lets two through. Two images
    // therefore end here with -1, and the request falls back to the first main image.
    if (mains.size() < kHdrFrames || metadata.size() < kHdrFrames) {
        BOKEH_LOGE("input_num ERR =%d", kHdrFrames);
        return -1;
    }

    HDR_INPUT_FRAMES frames;
    memset(&frames, 0, sizeof(frames));
    frames.count = kHdrFrames;
    HDR_EXPOSURE_INFO exposure;
    memset(&exposure, 0, sizeof(exposure));
    // A pointer to a local: block has to stay alive and in place until TVX_HDRBOKEH_Process has
    // returned.
    exposure.block = &block;
    int status = 0;
    // Index i must mean the same shot in frames and in the four exposure arrays. That holds
    // because processRequest appends an image and its metadata together.
    for (int i = 0; i < kHdrFrames; i++) {
        status = PrepareToHDR_YUV_OFFSCREEN(&mains[i], &frames.frame[i]);
        if (status != 0) {
            BOKEH_LOGE("PrepareToHDR_YUV_OFFSCREEN=%d", status);
            return status;
        }
        int ev = 0;
        meta.GetExpValue(metadata[i], &ev);
        exposure.expValue[i] = ev;
        uint64_t exposureTime = 0;
        meta.GetExposureTime(metadata[i], &exposureTime);
        exposure.exposureTime[i] = static_cast<int64_t>(exposureTime);
        float gain = 0;
        meta.GetLinearGain(metadata[i], &gain);
        exposure.linearGain[i] = gain;
        float sensitivity = 0;
        meta.GetAECsensitivity(metadata[i], &sensitivity);
        exposure.aecSensitivity[i] = sensitivity;
    }
    HDR_YUV_OFFSCREEN fused;
    memset(&fused, 0, sizeof(fused));
    status = PrepareToHDR_YUV_OFFSCREEN(output, &fused);
    if (status != 0) {
        BOKEH_LOGE("PrepareToHDR_YUV_OFFSCREEN=%d", status);
        return status;
    }

    // Stays null until Init fills it, so the clean-up below can tell whether there is an instance
    // to release.
    void* handle = nullptr;
    status =
        BOKEH_TIMED_CALL(m_detectorHdrRun, kInitForecastMs, TVX_HDRBOKEH_Init, &handle, 0, nullptr);
    if (status != 0) {
        BOKEH_LOGE("TVX_HDRBOKEH_Init=%d", status);
    } else if (handle == nullptr) {
        // Init reported success but delivered no instance; status is made non-zero so that the
        // fallback copy below takes place.
        status = -1;
        BOKEH_LOGE("phExpEffect error =%p", handle);
    } else {
        TVX_HDRBOKEH_TUNING tuning;
        memset(&tuning, 0, sizeof(tuning));
        status = TVX_HDRBOKEH_GetDefaultParam(&tuning);
        if (status != 0) {
            BOKEH_LOGE("TVX_HDRBOKEH_GetDefaultParam=%d", status);
        } else {
            // The defaults have to be loaded first, since loading them later would overwrite these
            // four settings.
            tuning.exposureSpread = 20;
            tuning.deghost = 0;
            tuning.detail = 5;
            tuning.saturation = 50;
            status = BOKEH_TIMED_CALL(m_detectorHdrRun, kProcessForecastMs, TVX_HDRBOKEH_Process,
                                      handle, &frames, &exposure, &tuning, &fused, &hdrMetaData,
                                      ProcessHdrCb, this, 0);
            if (status == TVX_HDR_FRAME_DIFFERENCE) {
                BOKEH_LOGW(
                    "TVX_HDRBOKEH_Process -999 the frame difference is large and the "
                    "process is abandoned");
                // With status at 0 this case skips the fallback copy, and the caller carries on
                // with output as the stage's result.
                status = 0;
            } else if (status != 0) {
                BOKEH_LOGE("TVX_HDRBOKEH_Process=%d", status);
            }
        }
    }
    if (status != 0) Device->image->Copy(output, &mains[0]);
    if (handle != nullptr) {
        // The release result is logged but does not change status, so a merge that succeeded still
        // counts as a success.
        const int released = TVX_HDRBOKEH_Uninit(&handle);
        handle = nullptr;
        if (status != 0 || released != 0) BOKEH_LOGE("TVX_HDRBOKEH_Uninit=%d", released);
    }
    return status;
}

}  // namespace voalgo2
