// The depth stage: a depth map of the first main and aux images behind the
// 152-byte depth header, by the depth library instance the plugin keeps.
#include <string.h>

#include <VoalgoCaptureDepth.h>

#include "BokehLog.h"
#include "VoBufferAdapters.h"
#include "VoDualCamBokehPlugin.h"
#include "VoDualCamBokehStages.h"
#include "nodeMetaData.h"

namespace voalgo2 {
namespace {

// Both the length stated to the library and the least size accepted for the loaded block: 4095
// bytes are refused, 4096 and more pass.
constexpr int32_t kCalibrationLength = 4096;
constexpr uint32_t kFovWordMainOnly = 61;
const char kDepthParams[] = "/vendor/etc/camera/dualcam_depth_params_pro.json";
const char kDepthParamsMD[] = "/vendor/etc/camera/dualcam_mdbokeh_params_depth.json";

constexpr unsigned long kLaunchForecastMs = 2500;
constexpr unsigned long kInitForecastMs = 2000;
constexpr unsigned long kProcForecastMs = 4000;

// The depth library's calls and names for the shared launch and finish helpers.
const StageLibrary<AlgoDepthLaunchParams> kDepthLibrary = {
    VoalgoCaptureDepthLaunch,   VoalgoCaptureDepthDeinit,   VoalgoCaptureDepthDestory,
    "VoalgoCaptureDepthLaunch", "VoalgoCaptureDepthDeinit", "VoalgoCaptureDepthDestory",
    "m_hCaptureDepth",          kLaunchForecastMs,
};

// Lays out the header as five 32-bit integers in native byte order, zeros, and the map size at
// kDepthHeaderSizeOffset. Focus (100, 200) with blur level 5 starts it with 128, 152, 100, 200, 5.
// The plane must have room for kDepthHeaderBytes.
void WriteDepthHeader(uint8_t* plane, const __DevImage_point& focus, int32_t blurLevel,
                      int32_t depthSize) {
    const int32_t head[5] = {128, static_cast<int32_t>(kDepthHeaderBytes), focus.x, focus.y,
                             blurLevel};
    // Clearing first keeps leftovers of an earlier picture out of the gaps between the fields.
    memset(plane, 0, kDepthHeaderBytes);
    memcpy(plane, head, sizeof(head));
    memcpy(plane + kDepthHeaderSizeOffset, &depthSize, sizeof(depthSize));
}

}  // namespace

// Works like InitBokeh: it builds a launch record, compares it with the kept one and launches only
// on a difference. Calibration data is an added condition, and it is checked before the
// comparison, so unchanged settings do not hide a missing block.
int VoDualCamBokehPlugin::InitDepth(const ImageList& mainImages, const ImageList& auxImages,
                                    DevImageBuf* outputMain, DevImageBuf* outputAux,
                                    DevImageBuf* outputDepth, const MetadataList& metadata) {
    (void)outputDepth;
    AlgoMultiCams::ALGO_CAPTURE_FRAME scale;
    InputMetadataBokeh bokehRecord;
    int status = BeginStageSetup(mainImages, auxImages, outputMain, outputAux, metadata, &scale,
                                 &bokehRecord, DEV_HERE);
    if (status != 0) return status;
    const DevImageBuf& main = mainImages[0];
    const DevImageBuf& aux = auxImages[0];

    AlgoDepthLaunchParams launch;
    // Padding must be zero for the memcmp below.
    memset(&launch, 0, sizeof(launch));
    // Borrowed, not copied: the record points into the plugin's loaded block. As the pointer takes
    // part in the comparison, a block at another address leads to a new launch.
    launch.calibData = m_packData[kCalibrationWU];
    launch.calibLength = kCalibrationLength;
    launch.jsonPath = m_MDMode != 0 ? kDepthParamsMD : kDepthParams;
    launch.mainWidth = static_cast<int32_t>(main.width);
    launch.mainHeight = static_cast<int32_t>(main.height);
    launch.auxWidth = static_cast<int32_t>(aux.width);
    launch.auxHeight = static_cast<int32_t>(aux.height);
    launch.isLiteMode = m_liteMode == 1 ? 1 : 0;
    launch.isHotMode = launch.isLiteMode;
    launch.isMirroredInput = 0;
    launch.Scale = scale;
    // With the main-only value the model flag is the reverse of the metadata: generateModelConfig
    // 1 gives 0, anything else gives 1. With other values the flag is 0 whatever the metadata
    // says.
    if (bokehRecord.fovConfig == kFovWordMainOnly) {
        launch.FovInfo = 0;
        launch.mainGenerateModel = bokehRecord.generateModelConfig == 1 ? 0 : 1;
    } else {
        launch.FovInfo = 1;
        launch.mainGenerateModel = 0;
    }
    // A nonzero MD mode replaces FovInfo only; the model flag chosen above stays. With a fovConfig
    // other than 61 and m_MDMode 2, FovInfo goes from 1 to 3 and mainGenerateModel remains 0.
    if (m_MDMode != 0) {
        switch (m_MDMode) {
            case 1:
                launch.FovInfo = 0;
                break;
            case 2:
                launch.FovInfo = 3;
                break;
            case 3:
                launch.FovInfo = 2;
                break;
            default:
                // An unknown mode is logged but does not fail the launch; it gets the same FovInfo
                // as mode 1.
                launch.FovInfo = 0;
                BOKEH_LOGE("set depthlaunchParams.FovInfo error. m_MDMode = %d", m_MDMode);
                break;
        }
    }
    launch.enable = 1;
    // Has to follow the choice above, since the aux flag copies its result.
    launch.auxGenerateModel = launch.mainGenerateModel;

    if (launch.calibData == nullptr) {
        BOKEH_LOGE("mCalibrationWU is NULL");
        return -1;
    }
    // The library reads the length the record states: a shorter file must not be handed on.
    if (m_packSize[kCalibrationWU] < static_cast<unsigned long>(kCalibrationLength)) {
        BOKEH_LOGE("mCalibrationWU size err %lu", m_packSize[kCalibrationWU]);
        return -1;
    }
    // Same record as at the last launch, so the kept instance goes on being used.
    if (memcmp(&launch, &m_depthLaunchParams, sizeof(launch)) == 0) return 0;

    // Stored before the launch because LaunchInstance is given the address of the kept record, not
    // of the local one.
    m_depthLaunchParams = launch;
    BOKEH_LOGI(
        "INIT INFO M(%dx%d) A(%dx%d) zoomRatio=%d mainGenerateModel=%d Scale=%d "
        "isHotMode=%d isMirroredInput=%d isFrontCamera=%d jsonPath=%s",
        launch.mainWidth, launch.mainHeight, launch.auxWidth, launch.auxHeight, launch.FovInfo,
        launch.mainGenerateModel, launch.Scale, launch.isHotMode, launch.isMirroredInput,
        m_isFrontCamera, launch.jsonPath);
    return LaunchInstance(kDepthLibrary, m_detectorDepthRun, &m_hCaptureDepth, &m_depthLaunchParams,
                          DEV_HERE);
}

// Gathers the capture values from the current metadata, initialises the kept instance and lets it
// write the map behind the space for the header. The header is filled in last, once the size of
// the map is known and accepted.
int VoDualCamBokehPlugin::ProcessDepth(const ImageList& mainImages, DevImageBuf* aux,
                                       DevImageBuf* outputDepth, int* depthSize) {
    if (depthSize == nullptr || aux == nullptr || outputDepth == nullptr || mainImages.empty() ||
        m_pNodeMetaData == nullptr) {
        BOKEH_LOGE("ARG ERR");
        return -1;
    }
    // A copy of the record, since the list is const and the adapter takes a non-const pointer. The
    // planes are still the caller's.
    DevImageBuf main = mainImages[0];
    NodeMetaData& meta = *m_pNodeMetaData;

    LaserDistance laser;
    memset(&laser, 0, sizeof(laser));
    meta.GetLaserDist(m_pCurMetadata, &laser);
    int iso = 0;
    meta.GetSensitivity(m_pCurMetadata, &iso);
    float fNumber = 0;
    meta.GetFNumberApplied(m_pCurMetadata, &fNumber);
    int focusDistCm = 0;
    // Only this getter's result counts towards the status. Laser distance, ISO, f-number and
    // rotation start at 0 and keep that if their getters write nothing.
    int status = meta.GetfocusDistCm(m_pCurMetadata, &focusDistCm);
    unsigned int rotateAngle = 0;
    meta.GetRotateAngle(m_pCurMetadata, &rotateAngle);
    m_blurLevel = findBlurLevelByFNumber(fNumber, false);

    AlgoMultiCams::VoImage mainImage, auxImage, depthImage;
    memset(&mainImage, 0, sizeof(mainImage));
    memset(&auxImage, 0, sizeof(auxImage));
    memset(&depthImage, 0, sizeof(depthImage));
    // One failed conversion is enough to leave the status nonzero and skip the library altogether.
    status |= PrepareToVoImage(&main, &mainImage);
    status |= PrepareToVoImage(aux, &auxImage);
    status |= PrepareToVoImage(outputDepth, &depthImage);
    if (status != 0) {
        BOKEH_LOGE("PrepareToVoImage=%d", status);
    } else {
        CaptureFocus capture;
        status = ReadCaptureFocus(meta, m_pCurMetadata, &main, &capture);
        const AlgoMultiCams::VoFaceRect& face = capture.face;
        const __DevImage_point& focus = capture.point;
        const uint32_t afState = capture.afState;

        // Two points are kept apart from here on: the library gets the point the rule may have
        // moved, while the header gets the focus as it was read. If the rule moves (100, 100) to
        // (800, 600), Init sees the second and the header stores the first.
        __DevImage_point point = focus;
        if (ApplyFocusPointRule(&point, face, afState, main.width, main.height)) {
            BOKEH_LOGI("focusTP(%d, %d), faceTP (%d, %d), afState %d", focus.x, focus.y, point.x,
                       point.y, static_cast<int>(afState));
        }

        AlgoDepthInitParams init;
        memset(&init, 0, sizeof(init));
        init.mainImage = &mainImage;
        init.auxImage = &auxImage;
        init.focusDistCm = focusDistCm;
        init.blurLevel = m_blurLevel;
        init.iso = iso;
        init.laserDist = static_cast<int32_t>(laser.distance);
        init.rotateAngle = static_cast<int32_t>(rotateAngle);
        init.faceRect = face;
        init.focusX = point.x;
        init.focusY = point.y;
        init.isSingleCameraDepth = SingleCameraDepthFlag(m_superNightEnabled);
        BOKEH_LOGI("INIT INFO BlurLevel %d rotateAngle %d TOF=%d ISO=%d Tp=(%d,%d) focusDistCm=%d",
                   init.blurLevel, init.rotateAngle, init.laserDist, init.iso, init.focusX,
                   init.focusY, init.focusDistCm);

        // As in ProcessBokeh, success shows in the handle and not in the return value.
        BOKEH_TIMED_CALL(m_detectorDepthRun, kInitForecastMs, VoalgoCaptureDepthInit,
                         &m_hCaptureDepth, init);
        if (m_hCaptureDepth == nullptr) {
            BOKEH_LOGE("VoalgoCaptureDepthInit ERR %p", m_hCaptureDepth);
            status = -1;
        } else {
            // Moves only the local record, so the library writes behind the header while
            // outputDepth still points at the start.
            depthImage.plane[0] += kDepthHeaderBytes;
            *depthSize = 0;
            // The library reports the size straight into the caller's variable. It was set to 0
            // just before, so a call that reports nothing is recognised below.
            AlgoDepthParams params = {&depthImage, depthSize};
            const int result = BOKEH_TIMED_CALL(m_detectorDepthRun, kProcForecastMs,
                                                VoalgoCaptureDepthProc, &m_hCaptureDepth, params);
            status = result;
            // Room behind the header; a plane too small for the header holds no depth.
            const uint64_t plane =
                static_cast<uint32_t>(outputDepth->height * outputDepth->stride[0]);
            // A plane of 512000 bytes leaves 512000 - 152 = 511848. One of 100 bytes gives 0,
            // where a plain unsigned subtraction would wrap round to a huge number.
            const uint64_t room = plane > kDepthHeaderBytes ? plane - kDepthHeaderBytes : 0;
            // Success with a size of 0 is also a failure and becomes -1; a nonzero library result
            // is returned as it is.
            if (result != 0 || *depthSize == 0) {
                BOKEH_LOGE("Depth VoalgoCaptureDepthProc failed=%d", result);
                if (result == 0) status = -1;
            } else if (static_cast<uint64_t>(static_cast<int64_t>(*depthSize)) > room) {
                // Negative sizes end up here too: widened with their sign and then taken as
                // unsigned, -1 becomes a value above any possible room.
                BOKEH_LOGE("depthDataSize err =%d", *depthSize);
                status = -1;
            } else {
                // A nonzero size that fits the room proves the plane is larger than the header, so
                // this write stays inside it.
                WriteDepthHeader(outputDepth->plane[0], focus, m_blurLevel, *depthSize);
            }
        }
    }

    // Success and failure both pass through here, so the shared helper sees every outcome of a
    // capture that got past the argument check.
    return FinishCapture(kDepthLibrary, m_detectorDepthRun, &m_hCaptureDepth, &m_depthLaunchParams,
                         status, DEV_HERE);
}

}  // namespace voalgo2
