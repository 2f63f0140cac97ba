// Records and calls of the MD bokeh library libvophone_capture_mdbokeh.
//
// Life cycle as the dual-camera bokeh library: Launch -> for each capture: Init, Proc,
// Deinit -> Destory. Proc renders the depth-dependent blur of the main picture into
// the output, taking the blurred background from the MD frame (a frame of the same
// scene, any size, mixed with the main picture as the calibration says) while the
// subject at the focus depth and the face come sharp from the main picture. The
// depth image holds the map of libvophone_capture_depth at plane 0, depthSize bytes.
// Every call returns an AlgoMultiCams::VoAlgoResult code.
//
// Calibration data (calibData, calibSize bytes, little-endian), VoMdCalibration:
//   magic "TMDC", version 1, lens name ("bwt", "ngt" or "sft"), the MD frame's share
//   in the blurred background (0..1), a radius factor (0.25..4) and a CRC-32 of the
//   bytes before it. A launch without calibration data, or with a damaged one, is
//   refused.
//
// Parameter file (jsonPath, as the dual-camera bokeh library's): "maxRadius",
// "focusTolerance", "highlightBoost", "grain", "threads". Performance mode coarsens the work.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "AlgoMultiCams.h"

// Configuration of one MD bokeh instance; relaunched when it changes byte-wise.
struct AlgoMdbokehLaunchParams {
    const char* jsonPath;
    int32_t mainWidth;
    int32_t mainHeight;
    uint8_t isPerformanceMode;
    uint8_t isHotMode;
    int32_t Scale;    // AlgoMultiCams::ALGO_CAPTURE_FRAME
    int32_t fovInfo;  // 0 to 3
    int32_t reserved0[3];
    int32_t mdLensMode;
    const void* calibData;
    int32_t calibSize;
};
static_assert(sizeof(AlgoMdbokehLaunchParams) == 64, "AlgoMdbokehLaunchParams layout");
static_assert(offsetof(AlgoMdbokehLaunchParams, mainWidth) == 8, "AlgoMdbokehLaunchParams layout");
static_assert(offsetof(AlgoMdbokehLaunchParams, mainHeight) == 12,
              "AlgoMdbokehLaunchParams layout");
static_assert(offsetof(AlgoMdbokehLaunchParams, isPerformanceMode) == 16,
              "AlgoMdbokehLaunchParams layout");
static_assert(offsetof(AlgoMdbokehLaunchParams, isHotMode) == 17, "AlgoMdbokehLaunchParams layout");
static_assert(offsetof(AlgoMdbokehLaunchParams, Scale) == 20, "AlgoMdbokehLaunchParams layout");
static_assert(offsetof(AlgoMdbokehLaunchParams, fovInfo) == 24, "AlgoMdbokehLaunchParams layout");
static_assert(offsetof(AlgoMdbokehLaunchParams, mdLensMode) == 40,
              "AlgoMdbokehLaunchParams layout");
static_assert(offsetof(AlgoMdbokehLaunchParams, calibData) == 48, "AlgoMdbokehLaunchParams layout");
static_assert(offsetof(AlgoMdbokehLaunchParams, calibSize) == 56, "AlgoMdbokehLaunchParams layout");

// Values of one capture, handed to Init; zero-filled by the caller.
struct AlgoMdbokehInitParams {
    int32_t blurLevel;
    int32_t iso;
    AlgoMultiCams::VoFaceRect faceRect;  // largest face (output pixels) and its rotation
    int32_t focusX;                      // focus point, output pixels
    int32_t focusY;
    uint8_t isSingleCameraDepth;
    int64_t reserved0;
    int64_t reserved1;
};
static_assert(sizeof(AlgoMdbokehInitParams) == 56, "AlgoMdbokehInitParams layout");
static_assert(offsetof(AlgoMdbokehInitParams, iso) == 4, "AlgoMdbokehInitParams layout");
static_assert(offsetof(AlgoMdbokehInitParams, faceRect) == 8, "AlgoMdbokehInitParams layout");
static_assert(offsetof(AlgoMdbokehInitParams, faceRect) +
                      offsetof(AlgoMultiCams::VoFaceRect, rotation) ==
                  24,
              "AlgoMdbokehInitParams layout");
static_assert(offsetof(AlgoMdbokehInitParams, focusX) == 28, "AlgoMdbokehInitParams layout");
static_assert(offsetof(AlgoMdbokehInitParams, focusY) == 32, "AlgoMdbokehInitParams layout");
static_assert(offsetof(AlgoMdbokehInitParams, isSingleCameraDepth) == 36,
              "AlgoMdbokehInitParams layout");

// One rendering.
struct AlgoMdbokehEffectParams {
    AlgoMultiCams::VoImage* mainImage;
    AlgoMultiCams::VoImage* depthImage;  // plane 0 holds the depth map
    AlgoMultiCams::VoImage* mdImage;
    int32_t depthSize;  // bytes of the depth map
    uint8_t isHdr;      // the main picture is an HDR fusion
    uint8_t isSuperNight;
    AlgoMultiCams::VoImage* outputImage;
};
static_assert(sizeof(AlgoMdbokehEffectParams) == 40, "AlgoMdbokehEffectParams layout");
static_assert(offsetof(AlgoMdbokehEffectParams, depthImage) == 8, "AlgoMdbokehEffectParams layout");
static_assert(offsetof(AlgoMdbokehEffectParams, mdImage) == 16, "AlgoMdbokehEffectParams layout");
static_assert(offsetof(AlgoMdbokehEffectParams, depthSize) == 24, "AlgoMdbokehEffectParams layout");
static_assert(offsetof(AlgoMdbokehEffectParams, isHdr) == 28, "AlgoMdbokehEffectParams layout");
static_assert(offsetof(AlgoMdbokehEffectParams, isSuperNight) == 29,
              "AlgoMdbokehEffectParams layout");
static_assert(offsetof(AlgoMdbokehEffectParams, outputImage) == 32,
              "AlgoMdbokehEffectParams layout");

#define VOALGO_MD_CALIB_MAGIC 0x43444D54u  // "TMDC"
#define VOALGO_MD_CALIB_VERSION 1u

// An MD calibration file.
struct VoMdCalibration {
    uint32_t magic;     // VOALGO_MD_CALIB_MAGIC
    uint32_t version;   // VOALGO_MD_CALIB_VERSION
    char lens[8];       // "bwt", "ngt" or "sft", zero-padded
    float mdShare;      // share of the MD frame in the blurred background
    float radiusScale;  // factor on the blur radius
    uint8_t reserved[228];
    uint32_t crc32;  // CRC-32 of bytes 0..251
};
static_assert(sizeof(VoMdCalibration) == 256, "VoMdCalibration layout");
static_assert(offsetof(VoMdCalibration, mdShare) == 16, "VoMdCalibration layout");
static_assert(offsetof(VoMdCalibration, crc32) == 252, "VoMdCalibration layout");

// Launches an instance from params (kept by the caller, unchanged while it lives).
VOALGO_API int VoalgoCaptureMdbokehLaunch(void** handle, AlgoMdbokehLaunchParams& params);
// Prepares one capture; the handle stays as it was.
VOALGO_API int VoalgoCaptureMdbokehInit(void** handle, AlgoMdbokehInitParams& params);
// Renders the prepared capture into params.outputImage.
VOALGO_API int VoalgoCaptureMdbokehProc(void** handle, AlgoMdbokehEffectParams& params);
// Drops the prepared capture; the instance stays usable.
VOALGO_API int VoalgoCaptureMdbokehDeinit(void** handle);
// Releases the instance and clears *handle.
VOALGO_API int VoalgoCaptureMdbokehDestory(void** handle);
