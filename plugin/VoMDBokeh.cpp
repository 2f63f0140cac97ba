/*
 * Produces the MD portrait blur through one library instance that outlives single captures. MDinit
 * has to run first, as it starts the runtime and loads the calibration; InitMDBokeh then launches
 * an instance or keeps the running one, and ProcessMDBokeh takes one capture through it. Both work
 * on the same handle, and the stored launch record decides whether a launch can be skipped.
 * Nothing here locks, so calls on one object must not overlap.
 */
#include "VoMDBokeh.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "BokehLog.h"
#include "PackData.h"
#include "VoBufferAdapters.h"
#include "VoDualCamBokehPlugin.h"
#include "VoDualCamBokehStages.h"
#include "nodeMetaData.h"

namespace {

const char kMdParams[] = "/vendor/etc/camera/dualcam_mdbokeh_params_pro.json";
// Indexed by CalibrationSlot, so the order has to follow kBwt, kNgt, kSft.
const char* const kCalibrationFiles[VoMDBokeh::kCalibrationSlots] = {
    "/vendor/etc/camera/com.talvex.md.bwt.data",
    "/vendor/etc/camera/com.talvex.md.ngt.data",
    "/vendor/etc/camera/com.talvex.md.sft.data",
};
constexpr unsigned long kLaunchForecastMs = 1000;
constexpr unsigned long kInitForecastMs = 1000;
constexpr unsigned long kProcForecastMs = 3000;

// The lens the library is told about, by MD mode; other modes take the defaults.
struct LensChoice {
    int32_t fovInfo;
    VoMDBokeh::CalibrationSlot calibration;
};
// Mode 2, for example, gives fovInfo 3 with the kSft data. A mode outside 1 to 3 gets fovInfo 0
// with kBwt, which InitMDBokeh logs as an error but still launches with.
LensChoice ChooseLens(int mdMode) {
    switch (mdMode) {
        case 1:
            return {0, VoMDBokeh::kNgt};
        case 2:
            return {3, VoMDBokeh::kSft};
        case 3:
            return {2, VoMDBokeh::kBwt};
        default:
            return {0, VoMDBokeh::kBwt};
    }
}

}  // namespace

// Device->Init comes first because the detectors are created through Device. The handle and the
// calibration pointers are zeroed without releasing what they held, so a repeated call needs
// MDdestroy before it.
int VoMDBokeh::MDinit() {
    Device->Init();
    m_hCaptureBokeh = nullptr;
    memset(&m_launchParams, 0, sizeof(m_launchParams));
    memset(m_calibrationData, 0, sizeof(m_calibrationData));
    memset(m_calibrationSize, 0, sizeof(m_calibrationSize));
    Device->detector->Create(&m_detectorRun, DEV_TRACE("Bokeh Run"));
    Device->detector->Create(&m_detectorInit, DEV_TRACE("Bokeh Init"));
    Device->detector->Create(&m_detectorBokehRun, DEV_TRACE("Bokeh Run"));
    Device->detector->Create(&m_detectorDepthRun, DEV_TRACE("m_detectorDepthRun Run"));
    Device->detector->Create(&m_detectorInitEachPic, DEV_TRACE("CaptureInitEachPic Run"));
    Device->detector->Create(&m_detectorGetDepthProc, DEV_TRACE("CaptureGetDepthProc Run"));
    // If this allocation fails the pointer stays null, and InitMDBokeh and ProcessMDBokeh then
    // answer -1.
    m_pNodeMetaData = new (std::nothrow) voalgo2::NodeMetaData();
    if (m_pNodeMetaData != nullptr) m_pNodeMetaData->Init(0, 0);
    // A missing file shows when the library refuses a launch without calibration.
    for (int slot = 0; slot < kCalibrationSlots; slot++) {
        GetPackData(const_cast<char*>(kCalibrationFiles[slot]), &m_calibrationData[slot],
                    &m_calibrationSize[slot]);
    }
    return 0;
}

// Clearing the record along with the handle makes the next InitMDBokeh launch again: a newly built
// record has a non-null jsonPath, so it cannot equal an all-zero one.
void VoMDBokeh::DestroyInstance() {
    VoalgoCaptureMdbokehDestory(&m_hCaptureBokeh);
    memset(&m_launchParams, 0, sizeof(m_launchParams));
    m_hCaptureBokeh = nullptr;
}

// The instance goes before the calibration buffers because its launch record points to them. The
// detectors go before Device->Deinit, as they are destroyed through Device.
int VoMDBokeh::MDdestroy() {
    if (m_hCaptureBokeh != nullptr) DestroyInstance();
    for (void*& data : m_calibrationData) FreePackData(&data);
    delete m_pNodeMetaData;
    m_pNodeMetaData = nullptr;
    Device->detector->Destroy(&m_detectorRun);
    Device->detector->Destroy(&m_detectorInit);
    Device->detector->Destroy(&m_detectorBokehRun);
    Device->detector->Destroy(&m_detectorDepthRun);
    Device->detector->Destroy(&m_detectorInitEachPic);
    Device->detector->Destroy(&m_detectorGetDepthProc);
    Device->Deinit();  // the runtime's stop reports nothing back
    return 0;
}

int VoMDBokeh::GetPackData(char* path, void** data, unsigned long* size) {
    return voalgo2::GetPackData(path, "MDBokeh CalibrationData", data, size);
}

int VoMDBokeh::FreePackData(void** data) { return voalgo2::FreePackData(data); }

int VoMDBokeh::PrepareToVoImage(DevImageBuf* image, AlgoMultiCams::VoImage* out) {
    return voalgo2::PrepareToVoImage(image, out);
}

int VoMDBokeh::GetImageScale(unsigned int width, unsigned int height,
                             AlgoMultiCams::ALGO_CAPTURE_FRAME& scale) {
    return voalgo2::GetImageScale(width, height, scale);
}

// Builds a complete launch record and compares it with the stored one, so a change of size, scale,
// mode or hot flag replaces the instance, while an equal record costs no launch.
int VoMDBokeh::InitMDBokeh(DevImageBuf* image, camera_metadata* meta, int mdMode, int hot) {
    if (image == nullptr || m_pNodeMetaData == nullptr) {
        BOKEH_LOGE("error invalid param");
        return -1;
    }
    AlgoMultiCams::ALGO_CAPTURE_FRAME scale;
    GetImageScale(image->width, image->height, scale);
    InputMetadataBokeh bokehRecord;
    memset(&bokehRecord, 0, sizeof(bokehRecord));
    int status = m_pNodeMetaData->GetInputMetadataBokeh(meta, &bokehRecord);
    if (status != 0) {
        BOKEH_LOGE("GetInputMetadataBokeh err");
        return status;
    }

    const LensChoice lens = ChooseLens(mdMode);
    if (mdMode < 1 || mdMode > 3) {
        BOKEH_LOGE("set launchParams.fovInfo error. m_MDMode = %d", mdMode);
    }
    AlgoMdbokehLaunchParams launch;
    // The memcmp below looks at every byte, so padding and unset fields must be zero and not
    // leftover stack content.
    memset(&launch, 0, sizeof(launch));
    launch.jsonPath = kMdParams;
    launch.mainWidth = static_cast<int32_t>(image->width);
    launch.mainHeight = static_cast<int32_t>(image->height);
    // Just the value 1 counts as hot; a hot of 2 gives 0 in both fields.
    launch.isPerformanceMode = hot == 1 ? 1 : 0;
    launch.isHotMode = launch.isPerformanceMode;
    launch.Scale = scale;
    launch.fovInfo = lens.fovInfo;
    launch.mdLensMode = mdMode;
    // The record holds the pointer, so the comparison sees the buffer's address and not its
    // content.
    launch.calibData = m_calibrationData[lens.calibration];
    launch.calibSize = static_cast<int32_t>(m_calibrationSize[lens.calibration]);
    if (memcmp(&launch, &m_launchParams, sizeof(launch)) == 0) return 0;

    // Stored before the launch because the library is handed m_launchParams itself; that is why
    // both failure paths below have to clear it again.
    m_launchParams = launch;
    BOKEH_LOGI(
        "INIT INFO INIT M(%dx%d)fovInfo=%d Scale=%d isHotMode=%d isPerformanceMode=%d "
        "mdLensMode=%d ",
        launch.mainWidth, launch.mainHeight, launch.fovInfo, launch.Scale, launch.isHotMode,
        launch.isPerformanceMode, launch.mdLensMode);
    if (m_hCaptureBokeh != nullptr) {
        VoalgoCaptureMdbokehDestory(&m_hCaptureBokeh);
        m_hCaptureBokeh = nullptr;
    }
    status = BOKEH_TIMED_CALL(m_detectorInitEachPic, kLaunchForecastMs, VoalgoCaptureMdbokehLaunch,
                              &m_hCaptureBokeh, m_launchParams);
    // A failed launch forgets its record, so that the next request tries again.
    if (status != 0) {
        BOKEH_LOGE("VOALGO_CaptureInitWhenLaunch err=%d", status);
        memset(&m_launchParams, 0, sizeof(m_launchParams));
        return status;
    }
    // A launch that reports success without delivering a handle is treated as failed too.
    if (m_hCaptureBokeh == nullptr) {
        BOKEH_LOGE("m_hCaptureBokeh err=%p", m_hCaptureBokeh);
        memset(&m_launchParams, 0, sizeof(m_launchParams));
        return -1;
    }
    return 0;
}

// An argument error returns -1 at once and leaves the instance as it was. Every later failure runs
// on to the common end, so the capture is still closed with Deinit.
int VoMDBokeh::ProcessMDBokeh(DevImageBuf* output, DevImageBuf* main, DevImageBuf* md,
                              DevImageBuf* depth, camera_metadata* meta) {
    // The depth header is read and cleared in place: its plane must hold it.
    if (output == nullptr || main == nullptr || depth == nullptr || md == nullptr ||
        m_hCaptureBokeh == nullptr || m_pNodeMetaData == nullptr || depth->plane[0] == nullptr ||
        static_cast<uint64_t>(depth->stride[0]) * depth->sliceHeight[0] <
            voalgo2::kDepthHeaderBytes) {
        BOKEH_LOGE("ARG ERR");
        return -1;
    }
    voalgo2::NodeMetaData& accessor = *m_pNodeMetaData;
    int superNight = 0;
    // The status of these three reads is not looked at, so the variables start at 0 to have a
    // defined value in any case.
    accessor.GetSuperNightEnabled(meta, &superNight);
    int hdr = 0;
    accessor.GetHdrEnabled(meta, &hdr);
    int iso = 0;
    accessor.GetSensitivity(meta, &iso);
    float fNumber = 0;
    // This status does count: together with the four image conversions it decides whether the
    // library's Init and Proc are reached at all.
    int status = accessor.GetFNumberApplied(meta, &fNumber);
    m_blurLevel = voalgo2::findBlurLevelByFNumber(fNumber, false);

    AlgoMultiCams::VoImage mainImage, depthImage, outputImage, mdImage;
    memset(&mainImage, 0, sizeof(mainImage));
    memset(&depthImage, 0, sizeof(depthImage));
    memset(&outputImage, 0, sizeof(outputImage));
    memset(&mdImage, 0, sizeof(mdImage));
    status |= PrepareToVoImage(main, &mainImage);
    status |= PrepareToVoImage(depth, &depthImage);
    status |= PrepareToVoImage(output, &outputImage);
    status |= PrepareToVoImage(md, &mdImage);
    if (status != 0) {
        BOKEH_LOGE("MallocToAlgoBokehImg=%d", status);
    } else {
        voalgo2::CaptureFocus capture;
        status = voalgo2::ReadCaptureFocus(accessor, meta, output, &capture);
        const AlgoMultiCams::VoFaceRect& face = capture.face;
        // A copy, because the rule below may overwrite it with the face centre, while the face
        // rectangle itself goes to the library unchanged.
        __DevImage_point point = capture.point;
        const uint32_t afState = capture.afState;
        if (voalgo2::ApplyFocusPointRule(&point, face, afState, main->width, main->height)) {
            BOKEH_LOGI("tp (%d, %d), afState %d", point.x, point.y, static_cast<int>(afState));
        }

        AlgoMdbokehInitParams init;
        memset(&init, 0, sizeof(init));
        init.blurLevel = m_blurLevel;
        init.iso = iso;
        init.faceRect = face;
        init.focusX = point.x;
        init.focusY = point.y;
        init.isSingleCameraDepth = voalgo2::SingleCameraDepthFlag(superNight);
        BOKEH_LOGI("INIT INFO BlurLevel %d ISO=%d", init.blurLevel, init.iso);

        BOKEH_TIMED_CALL_AS(m_detectorInitEachPic, kInitForecastMs, "VoalgoCaptureBokehInit",
                            VoalgoCaptureMdbokehInit, &m_hCaptureBokeh, init);
        if (m_hCaptureBokeh == nullptr) {
            BOKEH_LOGE("VoalgoCaptureBokehInit ERR %p", m_hCaptureBokeh);
            status = -1;
        } else {
            // The depth map starts behind the depth header, which only the depth stage reads.
            uint8_t* header = depth->plane[0];
            // The word is copied out before the header is wiped, since it is passed on as
            // depthSize. memcpy avoids relying on the alignment of the offset. Only the local
            // depthImage moves past the header; depth->plane[0] still points to its start.
            int32_t headerWord = 0;
            memcpy(&headerWord, header + voalgo2::kDepthHeaderSizeOffset, sizeof(headerWord));
            memset(header, 0, voalgo2::kDepthHeaderBytes);
            depthImage.plane[0] += voalgo2::kDepthHeaderBytes;
            AlgoMdbokehEffectParams effect;
            memset(&effect, 0, sizeof(effect));
            effect.mainImage = &mainImage;
            effect.depthImage = &depthImage;
            effect.mdImage = &mdImage;
            effect.depthSize = headerWord;
            effect.isHdr = hdr != 0 ? 1 : 0;
            effect.isSuperNight = superNight != 0 ? 1 : 0;
            effect.outputImage = &outputImage;
            status = BOKEH_TIMED_CALL(m_detectorInitEachPic, kProcForecastMs,
                                      VoalgoCaptureMdbokehProc, &m_hCaptureBokeh, effect);
            if (status != 0) BOKEH_LOGE("Bokeh VOALGO_CaptureBokehEffectProc failed=%d", status);
        }
    }

    // Deinit ends the capture but not the instance, which stays launched for the next one after a
    // success. It receives the handle's address, so the handle is tested again before the instance
    // is destroyed after a failure.
    if (m_hCaptureBokeh != nullptr) VoalgoCaptureMdbokehDeinit(&m_hCaptureBokeh);
    if (status != 0 && m_hCaptureBokeh != nullptr) DestroyInstance();
    return status;
}
