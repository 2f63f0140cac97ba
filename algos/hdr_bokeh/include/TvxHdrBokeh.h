// Records and calls of the HDR library libtvx_hdr_bokeh; its calls carry the symbol
// version VOHDR_1.0.
//
// One fusion: Init -> GetDefaultParam -> Process -> Uninit. Process fuses the frames
// (differently exposed shots of one scene, same size and format) into the output,
// which may be the same pixels as a frame. Every call returns a TvxHdrResult code.
//
// The fused picture keeps the look of the reference frame (EV nearest 0, first on a
// tie) where it is well exposed: its tone up to mid grey, brighter tones folded in
// towards white, its colours. Where the reference clips, a darker frame gives the
// highlights, and where it crushes the shadows, a brighter one gives them, each with
// its own local contrast and colour. The other frames are first aligned to the
// reference (shift and roll of a hand-held bracket), and where something moved
// between the shots the reference alone is used.
//
// Process reads, besides the pixels: the exposure values (EV) of the frames, to pick
// the reference and tell darker from brighter frames (by their luma when the values
// are equal); the tuning words; the metadata frame count, which must match the
// frames record, and its face count (checked, the faces keep the reference's tone
// like everything else it exposes well). It calls the progress callback, when given, with
// progress 0 and 50 before it writes the output and 100 when done (second argument
// 0); a non-zero answer to 0 or 50 cancels the fusion with TVX_HDR_ERR_USER_CANCEL,
// the output untouched. When the frames do not show the same scene, it returns
// TVX_HDR_FRAME_DIFFERENCE and the output holds the reference frame.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define TVXHDR_API __attribute__((visibility("default")))

// Pixel formats of HDR_YUV_OFFSCREEN::format.
enum TvxHdrFormat : uint32_t {
    TVX_HDR_FORMAT_NV12 = 0x801,
    TVX_HDR_FORMAT_NV21 = 0x802,
    TVX_HDR_FORMAT_Y16 = 0x701,  // described, not fused
};

enum TvxHdrResult : int32_t {
    TVX_HDR_OK = 0,
    TVX_HDR_ERR_FAILED = -1,
    TVX_HDR_ERR_INVALID_PARAM = -2,   // null record, bad size, count or stride
    TVX_HDR_ERR_UNSUPPORTED = -3,     // format or geometry not fused
    TVX_HDR_ERR_INVALID_HANDLE = -4,  // null, unknown or released handle
    TVX_HDR_ERR_NO_MEMORY = -6,
    TVX_HDR_ERR_USER_CANCEL = -8,     // the progress callback asked to stop
    TVX_HDR_FRAME_DIFFERENCE = -999,  // the frames differ too much: fusion abandoned
};

#define TVX_HDR_MAX_FRAMES 3

// One picture: the caller's planes, never owned. Planes 0 to 2 are used, the
// fourth entry of each array is reserved.
struct HDR_YUV_OFFSCREEN {
    uint32_t format;  // TvxHdrFormat
    int32_t width;
    int32_t height;
    uint8_t* plane[4];
    int32_t pitch[4];   // bytes per line, per plane
    int32_t handle[4];  // buffer handles, passed through
};
static_assert(sizeof(HDR_YUV_OFFSCREEN) == 80, "HDR_YUV_OFFSCREEN layout");
static_assert(offsetof(HDR_YUV_OFFSCREEN, width) == 4, "HDR_YUV_OFFSCREEN layout");
static_assert(offsetof(HDR_YUV_OFFSCREEN, height) == 8, "HDR_YUV_OFFSCREEN layout");
static_assert(offsetof(HDR_YUV_OFFSCREEN, plane) == 16, "HDR_YUV_OFFSCREEN layout");
static_assert(offsetof(HDR_YUV_OFFSCREEN, pitch) == 48, "HDR_YUV_OFFSCREEN layout");
static_assert(offsetof(HDR_YUV_OFFSCREEN, handle) == 64, "HDR_YUV_OFFSCREEN layout");

// The frames to fuse.
struct HDR_INPUT_FRAMES {
    int32_t count;  // 2 or 3
    HDR_YUV_OFFSCREEN frame[TVX_HDR_MAX_FRAMES];
    uint8_t reserved[8];
};
static_assert(sizeof(HDR_INPUT_FRAMES) == 256, "HDR_INPUT_FRAMES layout");
static_assert(offsetof(HDR_INPUT_FRAMES, frame) == 8, "HDR_INPUT_FRAMES layout");
static_assert(offsetof(HDR_INPUT_FRAMES, frame) + sizeof(HDR_YUV_OFFSCREEN) == 88,
              "HDR_INPUT_FRAMES layout");

// The capture's auto-exposure state; the first six values are filled by the caller.
struct _tag_ARC_HDR_AEINFO {
    float luxIndex;
    float linearGain;  // of the brightest exposure entry
    float sensorGain;
    float sensitivityRatio;  // sensitivity of the brightest entry over the first's
    float maxEvRatio;        // 8.0
    float minEvRatio;        // 4.0
    uint8_t reserved[160];
};
static_assert(sizeof(_tag_ARC_HDR_AEINFO) == 184, "_tag_ARC_HDR_AEINFO layout");
static_assert(offsetof(_tag_ARC_HDR_AEINFO, minEvRatio) == 20, "_tag_ARC_HDR_AEINFO layout");

// Fine controls of the fusion; -1 everywhere the constructor puts it means "the
// library's default", which is all the library reads of them.
struct _VOAI_HDR_ALGO_PARAMS {
    _VOAI_HDR_ALGO_PARAMS();
    uint8_t reserved0[32];
    int32_t autoLevels[3];  // bytes 32, 36, 40
    uint8_t reserved1[36];
    float autoStrengths[3];  // bytes 80, 84, 88
    int32_t autoMode;        // byte 92
    float autoWeights[4];    // bytes 96 to 108
    uint8_t reserved2[392];
};
static_assert(sizeof(_VOAI_HDR_ALGO_PARAMS) == 504, "_VOAI_HDR_ALGO_PARAMS layout");
static_assert(offsetof(_VOAI_HDR_ALGO_PARAMS, autoLevels) == 32, "_VOAI_HDR_ALGO_PARAMS layout");
static_assert(offsetof(_VOAI_HDR_ALGO_PARAMS, autoStrengths) == 80, "_VOAI_HDR_ALGO_PARAMS layout");
static_assert(offsetof(_VOAI_HDR_ALGO_PARAMS, autoMode) == 92, "_VOAI_HDR_ALGO_PARAMS layout");
static_assert(offsetof(_VOAI_HDR_ALGO_PARAMS, autoWeights) == 96, "_VOAI_HDR_ALGO_PARAMS layout");

// Zero except -1 in every "auto" field. Inline, so that callers need not link the
// library for it.
inline _VOAI_HDR_ALGO_PARAMS::_VOAI_HDR_ALGO_PARAMS()
    : reserved0{},
      autoLevels{-1, -1, -1},
      reserved1{},
      autoStrengths{-1.0f, -1.0f, -1.0f},
      autoMode(-1),
      autoWeights{-1.0f, -1.0f, -1.0f, -1.0f},
      reserved2{} {}

// What the exposure record points at.
struct HDR_EXPOSURE_BLOCK {
    _tag_ARC_HDR_AEINFO aeInfo;
    _VOAI_HDR_ALGO_PARAMS algoParams;
};
static_assert(sizeof(HDR_EXPOSURE_BLOCK) == 688, "HDR_EXPOSURE_BLOCK layout");
static_assert(offsetof(HDR_EXPOSURE_BLOCK, algoParams) == 184, "HDR_EXPOSURE_BLOCK layout");

#define TVX_HDR_EXPOSURE_SLOTS 12

// Per-frame exposure; entry i belongs to frame i.
struct HDR_EXPOSURE_INFO {
    HDR_EXPOSURE_BLOCK* block;
    int32_t expValue[TVX_HDR_EXPOSURE_SLOTS];  // EV, 0 for the normal exposure
    float linearGain[TVX_HDR_EXPOSURE_SLOTS];
    float aecSensitivity[TVX_HDR_EXPOSURE_SLOTS];
    int64_t exposureTime[TVX_HDR_EXPOSURE_SLOTS];  // nanoseconds
    uint8_t reserved[8];
};
static_assert(sizeof(HDR_EXPOSURE_INFO) == 256, "HDR_EXPOSURE_INFO layout");
static_assert(offsetof(HDR_EXPOSURE_INFO, expValue) == 8, "HDR_EXPOSURE_INFO layout");
static_assert(offsetof(HDR_EXPOSURE_INFO, linearGain) == 56, "HDR_EXPOSURE_INFO layout");
static_assert(offsetof(HDR_EXPOSURE_INFO, aecSensitivity) == 104, "HDR_EXPOSURE_INFO layout");
static_assert(offsetof(HDR_EXPOSURE_INFO, exposureTime) == 152, "HDR_EXPOSURE_INFO layout");

// The tuning words, each 0 to 100.
struct TVX_HDRBOKEH_TUNING {
    int32_t exposureSpread;  // luma levels over which the reference gives way to the other
                             // frames before it clips or is crushed; not 0 (default 25)
    int32_t deghost;         // how little disagreement with the reference counts as motion:
                             // 0 the library's default, 100 the strictest (default 0)
    int32_t detail;          // local contrast of the recovered areas: 0 one tone curve for
                             // all pixels, 5 and above as the frames show it (default 5)
    int32_t saturation;      // 50 keeps the fused colour (default 50)
};
static_assert(sizeof(TVX_HDRBOKEH_TUNING) == 16, "TVX_HDRBOKEH_TUNING layout");

// The HDR library's face list: up to 8 faces in pixels of the frames.
struct _tag_VOAI_HDR_FACEINFO {
    int32_t count;
    struct {
        int32_t left;
        int32_t top;
        int32_t right;
        int32_t bottom;
    } face[8];
};
static_assert(sizeof(_tag_VOAI_HDR_FACEINFO) == 132, "_tag_VOAI_HDR_FACEINFO layout");

// Capture description of one fusion.
struct HDRMetaData {
    uint8_t reserved0;
    uint8_t version;     // 10
    uint8_t frameCount;  // as in HDR_INPUT_FRAMES
    uint8_t rotation;    // capture orientation / 90
    uint8_t reserved1[164];
    int32_t stylizationType;
    _tag_VOAI_HDR_FACEINFO faceInfo;
    uint8_t reserved2[208];
};
static_assert(sizeof(HDRMetaData) == 512, "HDRMetaData layout");
static_assert(offsetof(HDRMetaData, version) == 1, "HDRMetaData layout");
static_assert(offsetof(HDRMetaData, frameCount) == 2, "HDRMetaData layout");
static_assert(offsetof(HDRMetaData, rotation) == 3, "HDRMetaData layout");
static_assert(offsetof(HDRMetaData, stylizationType) == 168, "HDRMetaData layout");
static_assert(offsetof(HDRMetaData, faceInfo) == 172, "HDRMetaData layout");

// Progress report: 0 to go on, anything else to cancel.
typedef int (*TVX_HDRBOKEH_PROGRESS)(long progress, long status, void* user);

// Creates an instance in *handle. mode and reserved must be 0.
TVXHDR_API int TVX_HDRBOKEH_Init(void** handle, int32_t mode, void* reserved);
// Fills the tuning words with the library's defaults.
TVXHDR_API int TVX_HDRBOKEH_GetDefaultParam(TVX_HDRBOKEH_TUNING* tuning);
// Fuses frames into output. progress may be null; reserved must be 0.
TVXHDR_API int TVX_HDRBOKEH_Process(void* handle, HDR_INPUT_FRAMES* frames,
                                    HDR_EXPOSURE_INFO* exposure, TVX_HDRBOKEH_TUNING* tuning,
                                    HDR_YUV_OFFSCREEN* output, HDRMetaData* metaData,
                                    TVX_HDRBOKEH_PROGRESS progress, void* user, int32_t reserved);
// Releases the instance and clears *handle.
TVXHDR_API int TVX_HDRBOKEH_Uninit(void** handle);
