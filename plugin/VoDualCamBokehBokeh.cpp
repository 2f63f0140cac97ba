// The bokeh stage: the blurred picture from the source image and the depth
// map, by the bokeh library instance the plugin keeps.
#include <string.h>

#include <VoalgoCaptureBokeh.h>

#include "BokehLog.h"
#include "VoBufferAdapters.h"
#include "VoDualCamBokehPlugin.h"
#include "VoDualCamBokehStages.h"
#include "nodeMetaData.h"

namespace voalgo2 {
namespace {

// A fovConfig equal to this value gives zoomRatio 0 at launch; other values give 1.
constexpr uint32_t kFovWordMainOnly = 61;
const char kBokehParams[] = "/vendor/etc/camera/dualcam_bokeh_params_pro.json";

constexpr unsigned long kLaunchForecastMs = 1000;
constexpr unsigned long kInitForecastMs = 1000;
constexpr unsigned long kProcForecastMs = 2000;

// Bundles the library's launch, deinit and destroy calls with their log names and the launch
// forecast, so that the shared LaunchInstance and FinishCapture helpers can work on this library
// as they do on the depth one.
const StageLibrary<AlgoBokehLaunchParams> kBokehLibrary = {
    VoalgoCaptureBokehLaunch,   VoalgoCaptureBokehDeinit,   VoalgoCaptureBokehDestory,
    "VoalgoCaptureBokehLaunch", "VoalgoCaptureBokehDeinit", "VoalgoCaptureBokehDestory",
    "m_hCaptureBokeh",          kLaunchForecastMs,
};

}  // namespace

// Builds the launch record for this capture and launches the library only when that record differs
// from the kept one. It has to run before ProcessBokeh, which refuses to work without an instance.
int VoDualCamBokehPlugin::InitBokeh(const ImageList& mainImages, const ImageList& auxImages,
                                    DevImageBuf* outputMain, DevImageBuf* outputAux,
                                    DevImageBuf* outputDepth, const MetadataList& metadata) {
    (void)outputDepth;
    AlgoMultiCams::ALGO_CAPTURE_FRAME scale;
    InputMetadataBokeh bokehRecord;
    // Fills scale and bokehRecord as well as checking the input; neither may be read before the
    // status is known to be 0.
    int status = BeginStageSetup(mainImages, auxImages, outputMain, outputAux, metadata, &scale,
                                 &bokehRecord, DEV_HERE);
    if (status != 0) return status;
    const DevImageBuf& main = mainImages[0];

    AlgoBokehLaunchParams launch;
    // Clears padding bytes too. The memcmp below compares the whole struct, and stray padding
    // could make equal settings look different.
    memset(&launch, 0, sizeof(launch));
    launch.jsonPath = kBokehParams;
    launch.mainWidth = static_cast<int32_t>(main.width);
    launch.mainHeight = static_cast<int32_t>(main.height);
    launch.isLiteMode = m_liteMode == 1 ? 1 : 0;
    launch.isHotMode = launch.isLiteMode;
    launch.Scale = scale;
    launch.zoomRatio = bokehRecord.fovConfig == kFovWordMainOnly ? 0 : 1;
    // Unchanged settings keep the running instance: a second capture at 4000x3000 stops here,
    // while a switch to 4000x2250 goes on to a new launch. The path is compared as a pointer,
    // which works because it is the same static array each time.
    if (memcmp(&launch, &m_bokehLaunchParams, sizeof(launch)) == 0) return 0;

    m_bokehLaunchParams = launch;
    BOKEH_LOGI(
        "INIT INFO INIT M(%dx%d) zoomRatio=%d Scale=%d isHotMode=%d isFrontCamera=%d "
        "jsonPath=%s",
        launch.mainWidth, launch.mainHeight, launch.zoomRatio, launch.Scale, launch.isHotMode,
        m_isFrontCamera, launch.jsonPath);
    return LaunchInstance(kBokehLibrary, m_detectorBokehRun, &m_hCaptureBokeh, &m_bokehLaunchParams,
                          DEV_HERE);
}

// Needs the depth buffer as ProcessDepth leaves it, header first and map behind it, and depthSize
// as the byte count of the map alone.
int VoDualCamBokehPlugin::ProcessBokeh(DevImageBuf* output, DevImageBuf* source, DevImageBuf* depth,
                                       int depthSize) {
    if (output == nullptr || source == nullptr || depth == nullptr || depthSize == 0 ||
        m_hCaptureBokeh == nullptr || m_pNodeMetaData == nullptr) {
        BOKEH_LOGE("ARG ERR");
        return -1;
    }
    NodeMetaData& meta = *m_pNodeMetaData;
    int iso = 0;
    meta.GetSensitivity(m_pCurMetadata, &iso);
    float fNumber = 0;
    int status = meta.GetFNumberApplied(m_pCurMetadata, &fNumber);
    m_blurLevel = findBlurLevelByFNumber(fNumber, false);

    AlgoMultiCams::VoImage sourceImage, depthImage, outputImage;
    memset(&sourceImage, 0, sizeof(sourceImage));
    memset(&depthImage, 0, sizeof(depthImage));
    memset(&outputImage, 0, sizeof(outputImage));
    // OR keeps a failure from an earlier step: 0 | -1 | 0 is still -1. The f-number status is part
    // of it, so a missing f-number stops the stage too.
    status |= PrepareToVoImage(source, &sourceImage);
    status |= PrepareToVoImage(depth, &depthImage);
    status |= PrepareToVoImage(output, &outputImage);
    if (status != 0) {
        BOKEH_LOGE("PrepareToVoImage=%d", status);
    } else {
        CaptureFocus capture;
        status = ReadCaptureFocus(meta, m_pCurMetadata, output, &capture);
        const AlgoMultiCams::VoFaceRect& face = capture.face;
        // A copy, because ApplyFocusPointRule may move the point, for example when a face is to
        // take its place.
        __DevImage_point point = capture.point;
        const uint32_t afState = capture.afState;
        if (ApplyFocusPointRule(&point, face, afState, source->width, source->height)) {
            BOKEH_LOGI("tp (%d, %d), afState %d", point.x, point.y, static_cast<int>(afState));
        }

        AlgoBokehInitParams init;
        memset(&init, 0, sizeof(init));
        init.blurLevel = m_blurLevel;
        init.iso = iso;
        init.faceRect = face;
        init.focusX = point.x;
        init.focusY = point.y;
        init.isSingleCameraDepth = SingleCameraDepthFlag(m_superNightEnabled);
        BOKEH_LOGI("INIT INFO BlurLevel %d ISO=%d", init.blurLevel, init.iso);

        BOKEH_TIMED_CALL(m_detectorBokehRun, kInitForecastMs, VoalgoCaptureBokehInit,
                         &m_hCaptureBokeh, init);
        // Init receives the address of the handle and its return value is not used; a null handle
        // afterwards is what marks failure.
        if (m_hCaptureBokeh == nullptr) {
            BOKEH_LOGE("VoalgoCaptureBokehInit ERR %p", m_hCaptureBokeh);
            status = -1;
        } else {
            // The depth map starts behind the depth header.
            depthImage.plane[0] += kDepthHeaderBytes;
            // Only the local image record was moved past the header; the caller's depth buffer
            // still starts at it.
            AlgoBokehEffectParams effect;
            memset(&effect, 0, sizeof(effect));
            effect.sourceImage = &sourceImage;
            effect.depthImage = &depthImage;
            effect.depthSize = depthSize;
            effect.outputImage = &outputImage;
            status = BOKEH_TIMED_CALL(m_detectorBokehRun, kProcForecastMs, VoalgoCaptureBokehProc,
                                      &m_hCaptureBokeh, effect);
            if (status != 0) BOKEH_LOGE("Bokeh VOALGO_CaptureBokehEffectProc failed=%d", status);
        }
    }

    // Every path past the argument check ends here, failed or not. The handle and the kept launch
    // record go in by address, together with the status, so the shared helper can act on the
    // outcome.
    return FinishCapture(kBokehLibrary, m_detectorBokehRun, &m_hCaptureBokeh, &m_bokehLaunchParams,
                         status, DEV_HERE);
}

}  // namespace voalgo2
