// Builders of the host records a capture's metadata carries as byte values:
// the multi-camera bokeh record and the AEC frame-control record. Out-of-range
// indexes and too many faces throw std::out_of_range.
#pragma once

#include <stdint.h>

#include <voalgo2/CameraMetadataRecords.h>

namespace capture_metadata {

class BokehRecordBuilder {
  public:
    // Setters of one camera entry of the record.
    class Camera {
      public:
        // The entry is the main camera's exactly when both words are equal.
        Camera& identity(uint32_t cameraId, uint32_t primaryCameraId);
        Camera& activeArray(ChiRect rect);
        Camera& afRegion(uint32_t xMin, uint32_t yMin, uint32_t xMax, uint32_t yMax,
                         uint32_t weight = 1);
        Camera& focusDistanceCm(int32_t centimetres);
        // Stores the next face rectangle and counts it.
        Camera& addFace(ChiRect face);
        // Sets the count byte alone, which may claim more faces than are held.
        Camera& faceCount(uint8_t count);
        BokehCameraMetadata& raw() { return *mEntry; }

      private:
        friend class BokehRecordBuilder;
        explicit Camera(BokehCameraMetadata* entry) : mEntry(entry) {}
        BokehCameraMetadata* mEntry;
    };

    static constexpr uint32_t kMainCameraId = 0;
    static constexpr uint32_t kAuxCameraId = 2;

    // A zeroed record whose entry 0 is the main camera's and entry 1 the aux camera's.
    BokehRecordBuilder();

    Camera camera(int entry);
    // Moves the main camera to entry; the other entry becomes the aux camera's.
    BokehRecordBuilder& mainCameraAt(int entry);
    BokehRecordBuilder& hostWords(uint32_t fovConfig, uint32_t generateModelConfig);

    const InputMetadataBokeh& record() const { return mRecord; }
    InputMetadataBokeh& raw() { return mRecord; }

  private:
    InputMetadataBokeh mRecord;
};

class AecRecordBuilder {
  public:
    AecRecordBuilder();  // zeroed

    AecRecordBuilder& exposure(int index, uint64_t exposureTimeNs, float linearGain,
                               float sensitivity);
    AecRecordBuilder& luxIndex(float lux);

    const AECFrameControl& record() const { return mRecord; }

  private:
    AECFrameControl mRecord;
};

}  // namespace capture_metadata
