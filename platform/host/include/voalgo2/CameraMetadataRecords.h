// Records the host carries inside camera metadata as byte values, read by
// plugins in place. Only the fields a plugin relies on are named; their
// offsets are asserted.
#pragma once

#include <stddef.h>
#include <stdint.h>

// A rectangle in sensor pixels.
struct ChiRect {
    uint32_t left;
    uint32_t top;
    uint32_t width;
    uint32_t height;
};
static_assert(sizeof(ChiRect) == 16, "ChiRect layout");

// Autofocus region, inclusive corners.
struct ChiFocusRegion {
    uint32_t xMin;
    uint32_t yMin;
    uint32_t xMax;
    uint32_t yMax;
    uint32_t weight;
};
static_assert(sizeof(ChiFocusRegion) == 20, "ChiFocusRegion layout");

constexpr int kBokehMaxFaces = 10;

struct ChiFaceBlock {
    uint8_t faceCount;  // may exceed the rectangles held
    uint8_t reserved[11];
    ChiRect faces[kBokehMaxFaces];
};
static_assert(sizeof(ChiFaceBlock) == 172, "ChiFaceBlock layout");

// One camera's part of the multi-camera bokeh record. The entry whose two
// identity words are equal is the main camera's.
struct BokehCameraMetadata {
    uint32_t reserved0[7];
    uint32_t cameraId;
    uint32_t primaryCameraId;
    uint8_t reserved1[128];
    ChiFocusRegion afRegion;
    ChiRect activeArray;
    uint8_t reserved2[36];
    int32_t focusDistanceCm;
    uint8_t reserved3[24];
    ChiFaceBlock faceBlock;
    uint8_t reserved4[4];
};
static_assert(sizeof(BokehCameraMetadata) == 440, "BokehCameraMetadata layout");
static_assert(offsetof(BokehCameraMetadata, cameraId) == 28, "BokehCameraMetadata layout");
static_assert(offsetof(BokehCameraMetadata, primaryCameraId) == 32, "BokehCameraMetadata layout");
static_assert(offsetof(BokehCameraMetadata, afRegion) == 164, "BokehCameraMetadata layout");
static_assert(offsetof(BokehCameraMetadata, activeArray) == 184, "BokehCameraMetadata layout");
static_assert(offsetof(BokehCameraMetadata, focusDistanceCm) == 236, "BokehCameraMetadata layout");
static_assert(offsetof(BokehCameraMetadata, faceBlock) == 264, "BokehCameraMetadata layout");
static_assert(offsetof(BokehCameraMetadata, faceBlock) + offsetof(ChiFaceBlock, faces) == 276,
              "BokehCameraMetadata layout");

constexpr int kBokehCameraCount = 2;

// Tag "com.qti.chi.multicamerainputmetadata.InputMetadataBokeh".
struct InputMetadataBokeh {
    BokehCameraMetadata cameraMetadata[kBokehCameraCount];
    uint8_t reserved0[2668];
    // Two host words the depth and bokeh stages read; their meaning is the host's.
    uint32_t fovConfig;
    uint32_t generateModelConfig;
    uint8_t reserved1[28];
};
static_assert(sizeof(InputMetadataBokeh) == 3584, "InputMetadataBokeh layout");
static_assert(offsetof(InputMetadataBokeh, cameraMetadata) == 0, "InputMetadataBokeh layout");
static_assert(offsetof(InputMetadataBokeh, cameraMetadata) + sizeof(BokehCameraMetadata) == 440,
              "InputMetadataBokeh layout");
static_assert(offsetof(InputMetadataBokeh, fovConfig) == 3548, "InputMetadataBokeh layout");
static_assert(offsetof(InputMetadataBokeh, generateModelConfig) == 3552,
              "InputMetadataBokeh layout");

struct AECExposureData {
    uint64_t exposureTime;  // nanoseconds
    float linearGain;
    float sensitivity;
    float deltaEVFromTarget;
    uint32_t reserved;
};
static_assert(sizeof(AECExposureData) == 24, "AECExposureData layout");

constexpr int kAecExposureCount = 3;

// Tag "org.quic.camera2.statsconfigs.AECFrameControl".
struct AECFrameControl {
    AECExposureData exposureInfo[kAecExposureCount];
    float luxIndex;
    uint32_t reserved;
};
static_assert(sizeof(AECFrameControl) == 80, "AECFrameControl layout");
static_assert(offsetof(AECFrameControl, exposureInfo) + offsetof(AECExposureData, sensitivity) ==
                  12,
              "AECFrameControl layout");
static_assert(offsetof(AECFrameControl, exposureInfo) + 2 * sizeof(AECExposureData) == 48,
              "AECFrameControl layout");
static_assert(48 + offsetof(AECExposureData, linearGain) == 56, "AECFrameControl layout");
static_assert(48 + offsetof(AECExposureData, sensitivity) == 60, "AECFrameControl layout");
static_assert(offsetof(AECFrameControl, luxIndex) == 72, "AECFrameControl layout");
