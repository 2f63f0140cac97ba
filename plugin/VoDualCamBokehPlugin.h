// The capture bokeh plugin and its provider.
#pragma once

#include <stdint.h>

#include <string>

#include <VoalgoCaptureBokeh.h>
#include <VoalgoCaptureDepth.h>
#include <voalgo2/PluginWraper.h>

#include "device.h"

class VoMDBokeh;

namespace voalgo2 {

class NodeMetaData;

// Exported with its type information, so that hosts and tests can look inside.
class DEV_API VoDualCamBokehPlugin : public PluginWraper {
public:
    VoDualCamBokehPlugin();
    ~VoDualCamBokehPlugin() override;

    int initialize(CreateInfo* info, VoaNodeInterface node) override;
    int processRequest(ProcessRequestInfo* request) override;
    int processRequest(ProcessRequestInfoV2* request) override;
    int flushRequest(FlushRequestInfo* request) override;
    int destroy() override;
    bool isEnabled(VoaParams params) override;

    static std::string getPluginName();

    // Reads the file at path whole into a memory-pool block.
    int GetPackData(char* path, void** data, unsigned long* size);
    // Returns *data to the memory pool and nulls the slot.
    int FreePackData(void** data);

    // Index of mCalibrationWU, the one calibration slot that is filled.
    static constexpr int kCalibrationWU = 1;

    NodeMetaData* m_pNodeMetaData;
    VoMDBokeh* m_pVoMDBokeh;  // null until the first MD-mode request
    void* m_packData[3];
    unsigned long m_packSize[3];
    void* m_hCaptureBokeh;
    void* m_hCaptureDepth;
    int32_t m_beautyEnabled;
    int32_t m_blurLevel;
    int32_t m_hdrEnabled;
    int32_t m_superNightEnabled;
    int32_t m_hdrCancel;  // non-zero cancels the HDR merge
    struct camera_metadata* m_pCurMetadata;
    int32_t m_processCount;
    int32_t m_liteMode;
    int32_t m_hotMode;
    AlgoDepthLaunchParams m_depthLaunchParams;  // all zero when no depth instance runs
    AlgoBokehLaunchParams m_bokehLaunchParams;  // all zero when no bokeh instance runs
    VoaNodeInterface m_nodeInterface;
    int32_t m_MDMode;
    long m_detectorInit;
    long m_detectorRun;
    long m_detectorDepthRun;
    long m_detectorHdrRun;
    long m_detectorBokehRun;
    long m_detectorFacebeautyRun;
    int8_t m_bokeh2xFallback;
    uint8_t m_isFrontCamera;
};

class DEV_API VoDualCamBokehPluginProvider : public PluginWraperProvider {
public:
    // A new plugin, zero-filled before its constructor runs.
    PluginWraper* create() const override;
    std::string getName() const override;
};

}  // namespace voalgo2

// The region of the device: 2 India, 1 China, 0 elsewhere.
DEV_API int get_device_region();

extern "C" DEV_API bool connect(voalgo2::ProviderManager* host);
