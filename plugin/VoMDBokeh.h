// The MD bokeh engine: the portrait blur of MD mode, by an MD bokeh library
// instance launched from a record of mode, size and thermal state, kept while
// that record stays the same, and set up afresh for every capture.
#pragma once

#include <stdint.h>

#include <AlgoMultiCams.h>
#include <VoalgoCaptureMdbokeh.h>

#include "device.h"

struct camera_metadata;

namespace voalgo2 {
class NodeMetaData;
}

// Exported with its members, so that hosts and tests can look inside.
class DEV_API VoMDBokeh {
  public:
    // Starts the runtime, creates the detectors and the accessor, loads the calibration files.
    int MDinit();
    // Releases everything MDinit made and stops the runtime; 0.
    int MDdestroy();

    int GetPackData(char* path, void** data, unsigned long* size);
    int FreePackData(void** data);
    int PrepareToVoImage(DevImageBuf* image, AlgoMultiCams::VoImage* out);
    int GetImageScale(unsigned int width, unsigned int height,
                      AlgoMultiCams::ALGO_CAPTURE_FRAME& scale);

    // Launches or reuses the instance for this mode, size and hot flag.
    int InitMDBokeh(DevImageBuf* image, camera_metadata* meta, int mdMode, int hot);
    int ProcessMDBokeh(DevImageBuf* output, DevImageBuf* main, DevImageBuf* md, DevImageBuf* depth,
                       camera_metadata* meta);

    enum CalibrationSlot { kBwt = 0, kNgt = 1, kSft = 2, kCalibrationSlots = 3 };

    voalgo2::NodeMetaData* m_pNodeMetaData = nullptr;
    void* m_hCaptureBokeh = nullptr;
    int32_t m_blurLevel = 0;
    AlgoMdbokehLaunchParams m_launchParams = {};  // all zero when no instance runs
    long m_detectorRun = 0;
    long m_detectorInit = 0;
    long m_detectorBokehRun = 0;
    long m_detectorDepthRun = 0;
    long m_detectorInitEachPic = 0;  // the one that times the library calls
    long m_detectorGetDepthProc = 0;
    void* m_calibrationData[kCalibrationSlots] = {};
    unsigned long m_calibrationSize[kCalibrationSlots] = {};

  private:
    void DestroyInstance();
};
