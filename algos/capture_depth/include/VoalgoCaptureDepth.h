// Records and calls of the dual-camera depth library libvophone_capture_depth.
//
// Life cycle: Launch (configuration) -> for each capture: Init, Proc, Deinit -> Destory.
// A launched instance stays usable across captures; Destory releases it and clears
// the handle. Every call returns an AlgoMultiCams::VoAlgoResult code.
//
// Depth map written by Proc at plane 0 of the depth image. The caller reserves
// VOALGO_DEPTH_RESERVED_BYTES ahead of that plane for its own header, so the map
// must fit in stride[0] * height - VOALGO_DEPTH_RESERVED_BYTES bytes:
//   VoDepthMapHeader (32 bytes, little-endian), then width * height uint16 samples,
//   row-major, no padding; in version 2, when confidenceOffset is not 0, width * height
//   uint8 confidences at that byte offset from the header's start (right after the
//   samples): 0 where unknown, 1 barely trusted to 255 sure. Version 1 maps (no
//   confidences, reserved word 0) are still read. A sample is the disparity between
//   main and aux in pixels of the main image, times disparityScale; 0 means unknown:
//   where the aux camera cannot see the point (the strip along the main image's edge
//   beyond the aux view, the band beside a near subject that it hides from the aux
//   camera) or where matching found nothing sure. A scene point at main
//   column x appears in the rectified aux at column x - disparity, so a larger value
//   is nearer. The map covers the whole main image (mainWidth x mainHeight) with the
//   main image's aspect, at most "mapWidth" samples wide, fewer when the depth image
//   cannot hold that. With isSingleCameraDepth set the aux is not used: the map is a
//   subject prior (head and shoulders below the face, else a disc at the focus point).
//
// Calibration blob (calibData, 4096 bytes, little-endian), VoDepthCalibration:
//   magic "TDCL", version 1 or 2, the focal length and baseline the disparities imply
//   depth with (depth_mm = focal_px * baseline_mm / disparity_px at calibration
//   size), the aux image's rectifying offset and scale in main pixels, and a CRC-32
//   (IEEE 802.3, as zlib's crc32) of bytes 0..4091 in its last four bytes.
//   Version 2 adds the aux camera's roll, the nearest focus distance and the two
//   cameras' photometric differences; in a version 1 blob those bytes are zero and
//   read as "not given" (roll 0, no nearest distance, ratios and gains 1, no
//   vignetting, no noise figure).
//   Rectification: at calibration size, a point at infinity seen at aux pixel a
//   (column, line; pixel indices, a pixel's centre at whole numbers) lands at main pixel
//     m = c + R(auxRollDeg) * (k * a + (auxOffsetX, auxOffsetY) - c),
//   k = auxScale * calibWidth / auxWidth, c = (calibWidth / 2, calibHeight / 2),
//   R(t) = [cos t, -sin t; sin t, cos t] in pixel axes (x right, y down).
//   A point at distance Z lands focal_px * baseline_mm / Z main pixels further right.
//   A blob without the magic is taken as uncalibrated (offsets 0, scale 1);
//   a blob with the magic and a wrong CRC or version is refused.
//
// Disparities searched: from 0 (infinity) to the nearest point in focus
// (focal_px * baseline_mm / nearestMm) when the calibration gives one, else to
// "searchShare" of the matching width; a coarse pass over that range finds the
// disparities the scene holds and the fine pass searches around them, once more over
// a wider range when the scene presses against its ends. When a quarter of the map
// is unknown or unsure (filled in where matching failed, or costs nearly tied), or
// 2% of its disparities lie at the end of the range searched, Proc logs a warning
// starting "depth unreliable:".
//
// Parameter file (jsonPath, JSON object, every key optional; missing file or key
// keeps the default): "matchWidth" (int, 480), "maxDisparity" (int, matching pixels
// searched at most, 0: no cap beyond the above), "searchShare" (float, 0.25),
// "penaltySmall" (int, 8), "penaltyLarge" (int, 96), "lrCheckTolerance" (int, 1),
// "mapWidth" (int, 960), "threads" (int, 4). Lite mode halves matchWidth.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "AlgoMultiCams.h"

// Configuration of one depth instance; relaunched when it changes byte-wise.
struct AlgoDepthLaunchParams {
    void* calibData;      // mCalibrationWU
    int32_t calibLength;  // always 4096
    const char* jsonPath;
    int32_t mainWidth;
    int32_t mainHeight;
    int32_t auxWidth;
    int32_t auxHeight;
    uint8_t isLiteMode;
    uint8_t isHotMode;
    uint8_t isMirroredInput;
    int32_t Scale;
    int32_t FovInfo;
    int32_t enable;  // always 1
    int32_t mainGenerateModel;
    int32_t auxGenerateModel;  // the same value as mainGenerateModel
    void* reserved;
};
static_assert(sizeof(AlgoDepthLaunchParams) == 72, "AlgoDepthLaunchParams layout");
static_assert(offsetof(AlgoDepthLaunchParams, calibLength) == 8, "AlgoDepthLaunchParams layout");
static_assert(offsetof(AlgoDepthLaunchParams, jsonPath) == 16, "AlgoDepthLaunchParams layout");
static_assert(offsetof(AlgoDepthLaunchParams, mainWidth) == 24, "AlgoDepthLaunchParams layout");
static_assert(offsetof(AlgoDepthLaunchParams, auxWidth) == 32, "AlgoDepthLaunchParams layout");
static_assert(offsetof(AlgoDepthLaunchParams, isLiteMode) == 40, "AlgoDepthLaunchParams layout");
static_assert(offsetof(AlgoDepthLaunchParams, isHotMode) == 41, "AlgoDepthLaunchParams layout");
static_assert(offsetof(AlgoDepthLaunchParams, isMirroredInput) == 42,
              "AlgoDepthLaunchParams layout");
static_assert(offsetof(AlgoDepthLaunchParams, Scale) == 44, "AlgoDepthLaunchParams layout");
static_assert(offsetof(AlgoDepthLaunchParams, FovInfo) == 48, "AlgoDepthLaunchParams layout");
static_assert(offsetof(AlgoDepthLaunchParams, enable) == 52, "AlgoDepthLaunchParams layout");
static_assert(offsetof(AlgoDepthLaunchParams, mainGenerateModel) == 56,
              "AlgoDepthLaunchParams layout");
static_assert(offsetof(AlgoDepthLaunchParams, auxGenerateModel) == 60,
              "AlgoDepthLaunchParams layout");
static_assert(offsetof(AlgoDepthLaunchParams, reserved) == 64, "AlgoDepthLaunchParams layout");

// Values of one capture, handed to Init; zero-filled by the caller.
struct AlgoDepthInitParams {
    AlgoMultiCams::VoImage* mainImage;
    AlgoMultiCams::VoImage* auxImage;
    int32_t focusDistCm;
    int32_t blurLevel;
    int32_t iso;
    int32_t laserDist;
    int32_t reserved0;
    int32_t rotateAngle;
    AlgoMultiCams::VoFaceRect faceRect;  // largest face, main-image pixels
    int32_t focusX;                      // focus point, main-image pixels
    int32_t focusY;
    uint8_t isSingleCameraDepth;
    int64_t reserved1;
    int64_t reserved2;
};
static_assert(sizeof(AlgoDepthInitParams) == 88, "AlgoDepthInitParams layout");
static_assert(offsetof(AlgoDepthInitParams, auxImage) == 8, "AlgoDepthInitParams layout");
static_assert(offsetof(AlgoDepthInitParams, focusDistCm) == 16, "AlgoDepthInitParams layout");
static_assert(offsetof(AlgoDepthInitParams, blurLevel) == 20, "AlgoDepthInitParams layout");
static_assert(offsetof(AlgoDepthInitParams, iso) == 24, "AlgoDepthInitParams layout");
static_assert(offsetof(AlgoDepthInitParams, laserDist) == 28, "AlgoDepthInitParams layout");
static_assert(offsetof(AlgoDepthInitParams, reserved0) == 32, "AlgoDepthInitParams layout");
static_assert(offsetof(AlgoDepthInitParams, rotateAngle) == 36, "AlgoDepthInitParams layout");
static_assert(offsetof(AlgoDepthInitParams, faceRect) == 40, "AlgoDepthInitParams layout");
static_assert(offsetof(AlgoDepthInitParams, focusX) == 60, "AlgoDepthInitParams layout");
static_assert(offsetof(AlgoDepthInitParams, focusY) == 64, "AlgoDepthInitParams layout");
static_assert(offsetof(AlgoDepthInitParams, isSingleCameraDepth) == 68,
              "AlgoDepthInitParams layout");
static_assert(offsetof(AlgoDepthInitParams, reserved1) == 72, "AlgoDepthInitParams layout");
static_assert(offsetof(AlgoDepthInitParams, reserved2) == 80, "AlgoDepthInitParams layout");

// Output of Proc: the depth image (plane 0 receives the map) and where the map's
// byte count is written.
struct AlgoDepthParams {
    AlgoMultiCams::VoImage* depthImage;
    int32_t* depthSize;
};
static_assert(sizeof(AlgoDepthParams) == 16, "AlgoDepthParams layout");
static_assert(offsetof(AlgoDepthParams, depthSize) == 8, "AlgoDepthParams layout");

// Bytes the caller keeps ahead of the depth image's plane 0 for its own header.
#define VOALGO_DEPTH_RESERVED_BYTES 152u

#define VOALGO_DEPTH_MAP_MAGIC 0x314D4456u  // "VDM1"
#define VOALGO_DEPTH_MAP_VERSION 2u     // written
#define VOALGO_DEPTH_MAP_VERSION_V1 1u  // still read
#define VOALGO_DEPTH_MAP_SCALE 16u

// Head of the depth map that Proc writes.
struct VoDepthMapHeader {
    uint32_t magic;           // VOALGO_DEPTH_MAP_MAGIC
    uint16_t version;         // VOALGO_DEPTH_MAP_VERSION
    uint16_t headerSize;      // sizeof(VoDepthMapHeader); samples start here
    uint32_t width;           // samples per line
    uint32_t height;          // lines
    uint32_t disparityScale;  // sample = disparity in main pixels * disparityScale
    uint32_t mainWidth;       // the image the map covers
    uint32_t mainHeight;
    uint32_t confidenceOffset;  // bytes from the header's start to the confidences; 0: none
};
static_assert(sizeof(VoDepthMapHeader) == 32, "VoDepthMapHeader layout");
static_assert(offsetof(VoDepthMapHeader, width) == 8, "VoDepthMapHeader layout");
static_assert(offsetof(VoDepthMapHeader, disparityScale) == 16, "VoDepthMapHeader layout");

#define VOALGO_CALIB_MAGIC 0x4C434454u  // "TDCL"
#define VOALGO_CALIB_VERSION 2u    // written
#define VOALGO_CALIB_VERSION_V1 1u  // still read
#define VOALGO_CALIB_SIZE 4096u

// The dual-camera calibration blob; unused bytes are zero.
struct VoDepthCalibration {
    uint32_t magic;       // VOALGO_CALIB_MAGIC
    uint32_t version;     // VOALGO_CALIB_VERSION
    uint32_t size;        // VOALGO_CALIB_SIZE
    uint32_t calibWidth;  // main image size the values below refer to
    uint32_t calibHeight;
    float baselineMm;     // distance between the two optical centres
    float focalLengthPx;  // main camera focal length at calibWidth
    float auxOffsetX;     // main pixel at which the aux image's column 0 lands
    float auxOffsetY;     // main pixel at which the aux image's line 0 lands
    float auxScale;       // main pixels per aux pixel, relative to the size ratio
    // Version 2; zero in version 1 blobs, where zero means "not given".
    float auxRollDeg;         // aux rotation against main (see Rectification above)
    float nearestMm;          // nearest distance the main camera focuses at
    float auxExposureRatio;   // aux brightness over main's for the same light
    float auxGainR;           // aux red gain over main's (white balance)
    float auxGainB;           // aux blue gain over main's
    float mainVignetting;     // main brightness at the image corner over the centre
    float auxVignetting;      // the same for aux
    float noiseSigmaIso100;   // sensor noise, 8-bit levels at ISO 100 (grows as sqrt ISO)
    uint8_t reserved[4092 - 72];
    uint32_t crc32;  // CRC-32 of bytes 0..4091
};
static_assert(sizeof(VoDepthCalibration) == VOALGO_CALIB_SIZE, "VoDepthCalibration layout");
static_assert(offsetof(VoDepthCalibration, baselineMm) == 20, "VoDepthCalibration layout");
static_assert(offsetof(VoDepthCalibration, auxScale) == 36, "VoDepthCalibration layout");
static_assert(offsetof(VoDepthCalibration, auxRollDeg) == 40, "VoDepthCalibration layout");
static_assert(offsetof(VoDepthCalibration, noiseSigmaIso100) == 68, "VoDepthCalibration layout");
static_assert(offsetof(VoDepthCalibration, crc32) == 4092, "VoDepthCalibration layout");

// Launches an instance from params (kept by the caller, unchanged while it lives);
// on success *handle holds it.
VOALGO_API int VoalgoCaptureDepthLaunch(void** handle, AlgoDepthLaunchParams& params);
// Prepares one capture on a launched instance; the handle stays as it was.
VOALGO_API int VoalgoCaptureDepthInit(void** handle, AlgoDepthInitParams& params);
// Matches the prepared capture and writes the map into params.depthImage,
// its byte count into *params.depthSize (0 on failure).
VOALGO_API int VoalgoCaptureDepthProc(void** handle, AlgoDepthParams& params);
// Drops the prepared capture; the instance stays usable.
VOALGO_API int VoalgoCaptureDepthDeinit(void** handle);
// Releases the instance and clears *handle.
VOALGO_API int VoalgoCaptureDepthDestory(void** handle);
