// Records and calls of the dual-camera bokeh library libvophone_capture_bokeh.
//
// Life cycle: Launch (configuration) -> for each capture: Init, Proc, Deinit -> Destory.
// Proc renders a lens's blur of the source into the output (same size and format;
// the two may be the same pixels). The focus point's depth is in focus (the face's
// when there is no focus point); a point at disparity d spreads into a disc of
// radius R * |d - d_f| / d_f, d_f the focus disparity and R the radius of a point at
// infinity, set by the blur level (level 0 strongest, 24 weakest). The face box
// keeps what lies at the face's depth sharp, never the background inside it. The
// blur works in linear light; clipped highlights are boosted before it, so bright
// points become bright discs; the background never spreads over the sharp subject,
// while what lies in front of the focus does. The depth image holds the map of
// libvophone_capture_depth (VoDepthMapHeader then samples) at plane 0; unknown
// samples take the background's depth. Every call returns an
// AlgoMultiCams::VoAlgoResult code.
//
// Parameter file (jsonPath, JSON object, every key optional; missing file or key
// keeps the default): "maxRadius" (number, R at level 0 in pixels of a 4000-wide
// image, 60; level n divides it by its f-number), "focusTolerance" (number, radius
// in pixels of a 4000-wide image below which a point stays sharp, 1.0),
// "highlightBoost" (number, gain on the linear light of a small clipped highlight,
// less for broad clipped areas, none for those as wide as their disc, 6.0),
// "grain" (number 0..1, share of the picture's own noise laid over the blur, 1.0),
// "threads" (int, 4). Lite mode coarsens the working resolution.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "AlgoMultiCams.h"

// Configuration of one bokeh instance; relaunched when it changes byte-wise.
struct AlgoBokehLaunchParams {
    const char* jsonPath;
    int32_t mainWidth;
    int32_t mainHeight;
    uint8_t isLiteMode;
    uint8_t isHotMode;
    int32_t Scale;
    int32_t zoomRatio;
    int32_t reserved0;
    void* reserved;
};
static_assert(sizeof(AlgoBokehLaunchParams) == 40, "AlgoBokehLaunchParams layout");
static_assert(offsetof(AlgoBokehLaunchParams, mainWidth) == 8, "AlgoBokehLaunchParams layout");
static_assert(offsetof(AlgoBokehLaunchParams, mainHeight) == 12, "AlgoBokehLaunchParams layout");
static_assert(offsetof(AlgoBokehLaunchParams, isLiteMode) == 16, "AlgoBokehLaunchParams layout");
static_assert(offsetof(AlgoBokehLaunchParams, isHotMode) == 17, "AlgoBokehLaunchParams layout");
static_assert(offsetof(AlgoBokehLaunchParams, Scale) == 20, "AlgoBokehLaunchParams layout");
static_assert(offsetof(AlgoBokehLaunchParams, zoomRatio) == 24, "AlgoBokehLaunchParams layout");
static_assert(offsetof(AlgoBokehLaunchParams, reserved0) == 28, "AlgoBokehLaunchParams layout");
static_assert(offsetof(AlgoBokehLaunchParams, reserved) == 32, "AlgoBokehLaunchParams layout");

// Values of one capture, handed to Init; zero-filled by the caller.
struct AlgoBokehInitParams {
    int32_t blurLevel;
    int32_t iso;
    AlgoMultiCams::VoFaceRect faceRect;  // largest face, output-image pixels
    int32_t focusX;                      // focus point, output-image pixels
    int32_t focusY;
    uint8_t isSingleCameraDepth;
    int64_t reserved0;
    int64_t reserved1;
};
static_assert(sizeof(AlgoBokehInitParams) == 56, "AlgoBokehInitParams layout");
static_assert(offsetof(AlgoBokehInitParams, iso) == 4, "AlgoBokehInitParams layout");
static_assert(offsetof(AlgoBokehInitParams, faceRect) == 8, "AlgoBokehInitParams layout");
static_assert(offsetof(AlgoBokehInitParams, focusX) == 28, "AlgoBokehInitParams layout");
static_assert(offsetof(AlgoBokehInitParams, focusY) == 32, "AlgoBokehInitParams layout");
static_assert(offsetof(AlgoBokehInitParams, isSingleCameraDepth) == 36,
              "AlgoBokehInitParams layout");
static_assert(offsetof(AlgoBokehInitParams, reserved0) == 40, "AlgoBokehInitParams layout");
static_assert(offsetof(AlgoBokehInitParams, reserved1) == 48, "AlgoBokehInitParams layout");

// One rendering: source picture, depth map and its byte count, output picture.
struct AlgoBokehEffectParams {
    AlgoMultiCams::VoImage* sourceImage;
    AlgoMultiCams::VoImage* depthImage;
    int32_t depthSize;
    AlgoMultiCams::VoImage* outputImage;
};
static_assert(sizeof(AlgoBokehEffectParams) == 32, "AlgoBokehEffectParams layout");
static_assert(offsetof(AlgoBokehEffectParams, depthImage) == 8, "AlgoBokehEffectParams layout");
static_assert(offsetof(AlgoBokehEffectParams, depthSize) == 16, "AlgoBokehEffectParams layout");
static_assert(offsetof(AlgoBokehEffectParams, outputImage) == 24, "AlgoBokehEffectParams layout");

// Launches an instance from params (kept by the caller, unchanged while it lives);
// on success *handle holds it.
VOALGO_API int VoalgoCaptureBokehLaunch(void** handle, AlgoBokehLaunchParams& params);
// Prepares one capture on a launched instance; the handle stays as it was.
VOALGO_API int VoalgoCaptureBokehInit(void** handle, AlgoBokehInitParams& params);
// Renders the prepared capture into params.outputImage.
VOALGO_API int VoalgoCaptureBokehProc(void** handle, AlgoBokehEffectParams& params);
// Drops the prepared capture; the instance stays usable.
VOALGO_API int VoalgoCaptureBokehDeinit(void** handle);
// Releases the instance and clears *handle.
VOALGO_API int VoalgoCaptureBokehDestory(void** handle);
