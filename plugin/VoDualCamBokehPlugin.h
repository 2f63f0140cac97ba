// The capture bokeh plugin and its provider.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include <VoalgoCaptureBokeh.h>
#include <VoalgoCaptureDepth.h>
#include <voalgo2/PluginWraper.h>

#include "dev_registry.h"
#include "device.h"

class VoMDBokeh;
struct InputMetadataBokeh;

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

    using ImageList = std::vector<DevImageBuf>;
    using MetadataList = std::vector<camera_metadata*>;

    // The stages of a request (the depth stage writes the depth header).
    int InitDepth(const ImageList& mainImages, const ImageList& auxImages, DevImageBuf* outputMain,
                  DevImageBuf* outputAux, DevImageBuf* outputDepth, const MetadataList& metadata);
    int ProcessDepth(const ImageList& mainImages, DevImageBuf* aux, DevImageBuf* outputDepth,
                     int* depthSize);
    int ProcessHdr(const ImageList& mainImages, DevImageBuf* outputAux,
                   const MetadataList& metadata);
    // The HDR library's progress report: 6 cancels, once m_hdrCancel is set.
    static int ProcessHdrCb(long progress, long status, void* user);
    int ProcessFacebeauty(DevImageBuf* input, DevImageBuf* output, const MetadataList& metadata);
    int InitBokeh(const ImageList& mainImages, const ImageList& auxImages, DevImageBuf* outputMain,
                  DevImageBuf* outputAux, DevImageBuf* outputDepth, const MetadataList& metadata);
    int ProcessBokeh(DevImageBuf* output, DevImageBuf* source, DevImageBuf* depth, int depthSize);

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

private:
    // The first steps of the depth and bokeh set-up: the images checked, the
    // current metadata and the scale code taken, the host's bokeh record read.
    int BeginStageSetup(const ImageList& mainImages, const ImageList& auxImages,
                        DevImageBuf* outputMain, DevImageBuf* outputAux,
                        const MetadataList& metadata, AlgoMultiCams::ALGO_CAPTURE_FRAME* scale,
                        InputMetadataBokeh* bokehRecord, const DevSrcPos& at);
    void FetchImage(DevImageBuf* image, camera_metadata* metadata, const char* name, int index,
                    uint32_t frameNum);
    int BindOutputs(ProcessRequestInfo* request, DevImageBuf* outputMain, DevImageBuf* outputAux,
                    DevImageBuf* outputDepth, bool* scratchDepth);
    void LogOutput(const char* which, const DevImageBuf& image);
    int RunStages(const ImageList& mains, const ImageList& auxes, const MetadataList& metadata,
                  DevImageBuf* inputMD, DevImageBuf* outputMain, DevImageBuf* outputAux,
                  DevImageBuf* outputDepth, bool threeOutputs, uint32_t frameNum, long* costTime);
    int RunHdrAndBeauty(const ImageList& mains, const MetadataList& metadata,
                        DevImageBuf* outputAux, uint32_t frameNum);
    int RunBlur(const ImageList& mains, const ImageList& auxes, const MetadataList& metadata,
                DevImageBuf* inputMD, DevImageBuf* outputMain, DevImageBuf* outputAux,
                DevImageBuf* outputDepth, DevImageBuf* source, int depthSize);
    // The blur by the MD engine, created on the first MD-mode request.
    int RunMDBlur(const ImageList& mains, const MetadataList& metadata, DevImageBuf* inputMD,
                  DevImageBuf* outputMain, DevImageBuf* outputDepth, DevImageBuf* source);
    void DrawRegions(DevImageBuf* firstMain, camera_metadata* metadata, DevImageBuf* outputMain);
};

// Stage locks shared by every plugin object (created by initialize).
extern long m_mutexHdr_Id;
extern long m_mutexFacebeauty_Id;
extern long m_mutexBeautyLens_Id;

// Bytes ahead of the depth map in the depth output: the depth header.
constexpr uint32_t kDepthHeaderBytes = 152;
constexpr uint32_t kDepthHeaderSizeOffset = 148;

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
