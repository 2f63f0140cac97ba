/*
 * Takes the plugin from registration to teardown. The host calls connect, which hands it a
 * provider; the provider's create makes the plugin object, and initialize then sets up the device
 * layer, timing detectors, stage locks, metadata reader and calibration data that requests depend
 * on. Library handles and the MD engine start as null, are kept across requests once they exist,
 * and are released in destroy. The destructor frees nothing, so destroy has to run before the
 * object is deleted.
 */
#include "VoDualCamBokehPlugin.h"

#include <cutils/properties.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <new>

#include "BokehLog.h"
#include "PackData.h"
#include "VoMDBokeh.h"
#include "nodeMetaData.h"

namespace {

const char kPluginName[] = "com.talvex.plugin.capbokeh";
const char kCalibrationFile[] = "/data/vendor/camera/com.talvex.dcal.wu.data";


bool IsFrontCamera(uint32_t cameraId) { return cameraId == 17 || cameraId == 771; }

}  // namespace

namespace voalgo2 {

// The mutex registry releases them when the runtime stops.
long m_mutexHdr_Id = 0;
// RunHdrAndBeauty holds this lock around ProcessFacebeauty, as it does the HDR lock around
// ProcessHdr, so two plugin objects cannot be inside the same stage at once.
long m_mutexFacebeauty_Id = 0;
long m_mutexBeautyLens_Id = 0;

VoDualCamBokehPlugin::VoDualCamBokehPlugin() {
    m_depthLaunchParams.reserved = nullptr;
    m_bokehLaunchParams.reserved = nullptr;
}

// Everything is released by destroy().
VoDualCamBokehPlugin::~VoDualCamBokehPlugin() = default;

std::string VoDualCamBokehPlugin::getPluginName() { return kPluginName; }

// Device->Init comes first because the detectors and mutexes are reached through Device. The
// function returns 0 even if the metadata reader or the calibration could not be obtained; those
// gaps surface when a request needs them.
int VoDualCamBokehPlugin::initialize(CreateInfo* info, VoaNodeInterface node) {
    Device->Init();
    Device->detector->Create(&m_detectorInit, DEV_TRACE("m_detectorInit"));
    Device->detector->Begin(m_detectorInit, DEV_DETECTOR_CALLER, "VoDualCamBokehPlugin initialize",
                            1000);

    // destroy decides by these null values what there is to release.
    m_hCaptureBokeh = nullptr;
    m_hCaptureDepth = nullptr;
    memset(m_packData, 0, sizeof(m_packData));
    memset(m_packSize, 0, sizeof(m_packSize));
    m_beautyEnabled = 0;
    m_hdrEnabled = 0;
    m_superNightEnabled = 0;
    m_processCount = 0;
    m_blurLevel = 0;
    m_liteMode = 0;
    m_hotMode = 0;
    m_MDMode = 0;
    memset(&m_depthLaunchParams, 0, sizeof(m_depthLaunchParams));
    memset(&m_bokehLaunchParams, 0, sizeof(m_bokehLaunchParams));
    m_pNodeMetaData = nullptr;
    m_pVoMDBokeh = nullptr;
    m_bokeh2xFallback = 0;
    m_isFrontCamera = 0;
    m_nodeInterface = node;

    Device->mutex->Create(&m_mutexHdr_Id, DEV_TRACE("m_mutexHdr_Id"));
    Device->mutex->Create(&m_mutexFacebeauty_Id, DEV_TRACE("m_mutexFacebeauty_Id"));
    Device->mutex->Create(&m_mutexBeautyLens_Id, DEV_TRACE("m_mutexBeautyLens_Id"));

    Device->detector->Create(&m_detectorRun, DEV_TRACE("m_detectorRun"));
    Device->detector->Create(&m_detectorDepthRun, DEV_TRACE("m_detectorDepthRun"));
    Device->detector->Create(&m_detectorHdrRun, DEV_TRACE("m_detectorHdrRun"));
    Device->detector->Create(&m_detectorBokehRun, DEV_TRACE("m_detectorBokehRun"));
    Device->detector->Create(&m_detectorFacebeautyRun, DEV_TRACE("m_detectorFacebeautyRun"));

    m_pNodeMetaData = new (std::nothrow) NodeMetaData();
    // If the allocation failed the pointer stays null, and processRequest then refuses requests
    // with -1.
    if (m_pNodeMetaData != nullptr) m_pNodeMetaData->Init(0, 0);

    // A missing file shows later, when the depth stage finds no calibration.
    GetPackData(const_cast<char*>(kCalibrationFile), &m_packData[kCalibrationWU],
                &m_packSize[kCalibrationWU]);

    if (info != nullptr && IsFrontCamera(info->cameraId)) m_isFrontCamera = 1;

    Device->detector->End(m_detectorInit);
    return 0;
}

// Accepts the newer request type without doing any work; captures are handled by the
// ProcessRequestInfo overload.
int VoDualCamBokehPlugin::processRequest(ProcessRequestInfoV2*) { return 0; }

int VoDualCamBokehPlugin::flushRequest(FlushRequestInfo*) { return 0; }

bool VoDualCamBokehPlugin::isEnabled(VoaParams) { return true; }

// Undoes initialize and also releases what requests have created since. The init detector is
// reused to time the teardown, so it is ended and destroyed after the others, and Device->Deinit
// comes last because the steps before it still go through Device.
int VoDualCamBokehPlugin::destroy() {
    Device->detector->Begin(m_detectorInit, DEV_DETECTOR_CALLER, "VoDualCamBokehPlugin destroy",
                            1500);

    if (m_pVoMDBokeh != nullptr) {
        // The engine's own teardown must run while the object still exists, hence before delete.
        m_pVoMDBokeh->MDdestroy();
        delete m_pVoMDBokeh;
        m_pVoMDBokeh = nullptr;
    }
    m_hdrCancel = 0;
    // The library instances live across requests; the plugin's end is theirs.
    if (m_hCaptureBokeh != nullptr) {
        VoalgoCaptureBokehDestory(&m_hCaptureBokeh);
        m_hCaptureBokeh = nullptr;
    }
    if (m_hCaptureDepth != nullptr) {
        VoalgoCaptureDepthDestory(&m_hCaptureDepth);
        m_hCaptureDepth = nullptr;
    }
    // Bound by reference so that the nulling reaches the member itself; a copy would leave the
    // freed address in m_packData.
    for (void*& pack : m_packData) FreePackData(&pack);

    delete m_pNodeMetaData;
    m_pNodeMetaData = nullptr;
    memset(&m_depthLaunchParams, 0, sizeof(m_depthLaunchParams));
    memset(&m_bokehLaunchParams, 0, sizeof(m_bokehLaunchParams));

    Device->detector->Destroy(&m_detectorRun);
    Device->detector->Destroy(&m_detectorDepthRun);
    Device->detector->Destroy(&m_detectorHdrRun);
    Device->detector->Destroy(&m_detectorBokehRun);
    Device->detector->Destroy(&m_detectorFacebeautyRun);
    Device->detector->End(m_detectorInit);
    Device->detector->Destroy(&m_detectorInit);
    Device->Deinit();
    return 0;
}

int VoDualCamBokehPlugin::GetPackData(char* path, void** data, unsigned long* size) {
    // The qualifier is needed: inside the class the bare name finds this three-argument member and
    // not the namespace function.
    return voalgo2::GetPackData(path, "Bokeh CalibrationData", data, size);
}

int VoDualCamBokehPlugin::FreePackData(void** data) { return voalgo2::FreePackData(data); }

// Allocation and construction are separate steps so that the memory can be cleared in between.
// Clearing after construction would wipe the virtual table pointer. When memory runs out the host
// gets null, not an exception.
PluginWraper* VoDualCamBokehPluginProvider::create() const {
    void* memory = ::operator new(sizeof(VoDualCamBokehPlugin), std::nothrow);
    if (memory == nullptr) return nullptr;
    memset(memory, 0, sizeof(VoDualCamBokehPlugin));
    return new (memory) VoDualCamBokehPlugin();
}

std::string VoDualCamBokehPluginProvider::getName() const {
    return VoDualCamBokehPlugin::getPluginName();
}

}  // namespace voalgo2

// Case does not matter in the comparison, so "india" also gives 2. An unset property reads as "0",
// matches neither name and yields 0.
int get_device_region() {
    char region[PROPERTY_VALUE_MAX];
    property_get("ro.boot.hwc", region, "0");
    if (strcasecmp(region, "India") == 0) return 2;
    if (strcasecmp(region, "CN") == 0) return 1;
    return 0;
}

// Makes a new provider on each call with a host and keeps no pointer to it; the result is whatever
// add reports.
extern "C" bool connect(voalgo2::ProviderManager* host) {
    if (host == nullptr) return false;
    return host->add(new voalgo2::VoDualCamBokehPluginProvider());
}
