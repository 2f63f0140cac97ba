// The face beauty stage: a beauty library object created, configured with
// the capture's beauty settings, run once and released inside each call.
#include <string.h>

#include <BeautyShot.h>

#include "BokehLog.h"
#include "VoBufferAdapters.h"
#include "VoDualCamBokehPlugin.h"
#include "VoDualCamBokehStages.h"
#include "nodeMetaData.h"

namespace voalgo2 {
namespace {

constexpr MInt32 kBeautyAlgorithmId = 11301;
constexpr unsigned long kBeautyForecastMs = 1000;

}  // namespace

// The status works as a gate: creation, Init and Process each run only while it is 0. The first
// failure skips the later steps, passes through the cleanup at the end and is returned.
int VoDualCamBokehPlugin::ProcessFacebeauty(DevImageBuf* source, DevImageBuf* destination,
                                            const MetadataList& metadata) {
    // Checked before the library object exists, so this early return has nothing to release.
    if (source == nullptr || destination == nullptr || metadata.empty() ||
        m_pNodeMetaData == nullptr) {
        BOKEH_LOGE("ARG ERR");
        return -1;
    }
    NodeMetaData& meta = *m_pNodeMetaData;
    // Starts at 0 so that Process gets a defined angle even if the getter writes nothing.
    uint32_t rotation = 0;
    meta.GetRotateAngle(metadata[0], &rotation);
    ASVL_OFFSCREEN sourceImage, destinationImage;
    // The adapter fills only planes 0 and 1, so the remaining fields must be cleared here.
    memset(&sourceImage, 0, sizeof(sourceImage));
    memset(&destinationImage, 0, sizeof(destinationImage));
    PrepareToASVLOFFSCREEN(source, &sourceImage);
    PrepareToASVLOFFSCREEN(destination, &destinationImage);

    BeautyShot_Image_Algorithm* object = nullptr;
    int beautyMode = 0;
    // The mode is read before the object is created, since Init needs it and a failed read then
    // costs no library object.
    int status = meta.GetbeautyMode(metadata[0], &beautyMode);
    if (status != 0) {
        BOKEH_LOGE("GetbeautyMode=%d", status);
    } else {
        status = BOKEH_TIMED_CALL(m_detectorFacebeautyRun, kBeautyForecastMs,
                                  Create_BeautyShot_Image_Algorithm, kBeautyAlgorithmId, &object);
        if (status != 0) {
            BOKEH_LOGE("Create_BeautyShot_Image_Algorithm=%d", status);
        } else if (object == nullptr) {
            // An object is what the call promised; without one nothing can run.
            status = -1;
            BOKEH_LOGE("Create_BeautyShot_Image_Algorithm=%d", status);
        }
    }
    if (status == 0) {
        status = BOKEH_TIMED_CALL_AS(m_detectorFacebeautyRun, kBeautyForecastMs,
                                     "m_BeautyShot_Image_Algorithm->Init", object->Init,
                                     kBeautyAlgorithmId, beautyMode);
        if (status != 0) BOKEH_LOGE("m_BeautyShot_Image_Algorithm=%d", status);
    }
    if (status == 0) {
        BeautyInfo beauty;
        memset(&beauty, 0, sizeof(beauty));
        int count = 0;
        status = meta.GetbeautyFeatureInfo(metadata[0], &beauty, &count);
        if (status != 0) {
            BOKEH_LOGE("GetbeautyFeatureInfo=%d", status);
        } else {
            // The limit of kBeautyInfoPairs holds even when the metadata reports a larger count. A
            // count of 0 sets no level, and Process still runs.
            for (int k = 0; k < count && k < kBeautyInfoPairs; k++) {
                object->SetFeatureLevel(static_cast<MInt32>(beauty.featureKey[k]),
                                        beauty.featureValue[k]);
            }
            // No face data is supplied: the input record goes in zeroed, and the output record is
            // not read after the call.
            BeautyShotFaces facesIn, facesOut;
            memset(&facesIn, 0, sizeof(facesIn));
            memset(&facesOut, 0, sizeof(facesOut));
            const MInt32 region = get_device_region();
            status = BOKEH_TIMED_CALL_AS(m_detectorFacebeautyRun, kBeautyForecastMs,
                                         "m_BeautyShot_Image_Algorithm->Process", object->Process,
                                         &sourceImage, &destinationImage, &facesIn, &facesOut,
                                         static_cast<MInt32>(rotation), region);
            if (status != 0) BOKEH_LOGE("m_BeautyShot_Image_Algorithm Process=%d", status);
        }
    }
    // Reached on success and on failure alike, so an object whose Init or Process failed is also
    // shut down and released. It is skipped only when no object was created.
    if (object != nullptr) {
        object->UnInit();
        object->Release();
        object = nullptr;
    }
    return status;
}

}  // namespace voalgo2
