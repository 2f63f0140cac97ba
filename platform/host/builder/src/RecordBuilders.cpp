/*
 * Fills the bokeh and exposure records through setters that can be chained. Both constructors zero
 * the whole record, so reserved and unset fields read as 0. A Camera holds a pointer to one entry
 * inside the builder's record and writes straight into it, so it must not be used after the
 * builder is gone. Entry, face and exposure indexes are checked and throw when out of range.
 */
#include <capture_metadata/RecordBuilders.h>

#include <string.h>

#include <stdexcept>
#include <string>

namespace capture_metadata {

namespace {

// Valid indexes run from 0 to count - 1. Index 2 with a count of 2 throws "camera entry 2 out of
// range 0..1".
void CheckIndex(int index, int count, const char* what) {
    if (index < 0 || index >= count) {
        throw std::out_of_range(std::string(what) + " " + std::to_string(index) +
                                " out of range 0.." + std::to_string(count - 1));
    }
}

}  // namespace

BokehRecordBuilder::Camera& BokehRecordBuilder::Camera::identity(uint32_t cameraId,
                                                                 uint32_t primaryCameraId) {
    mEntry->cameraId = cameraId;
    mEntry->primaryCameraId = primaryCameraId;
    return *this;
}

BokehRecordBuilder::Camera& BokehRecordBuilder::Camera::activeArray(ChiRect rect) {
    mEntry->activeArray = rect;
    return *this;
}

BokehRecordBuilder::Camera& BokehRecordBuilder::Camera::afRegion(uint32_t xMin, uint32_t yMin,
                                                                 uint32_t xMax, uint32_t yMax,
                                                                 uint32_t weight) {
    mEntry->afRegion = ChiFocusRegion{xMin, yMin, xMax, yMax, weight};
    return *this;
}

BokehRecordBuilder::Camera& BokehRecordBuilder::Camera::focusDistanceCm(int32_t centimetres) {
    mEntry->focusDistanceCm = centimetres;
    return *this;
}

// The current count doubles as the index of the next free rectangle: with 3 faces held, faces[3]
// is written and the count becomes 4. An eleventh face throws before anything changes.
BokehRecordBuilder::Camera& BokehRecordBuilder::Camera::addFace(ChiRect face) {
    ChiFaceBlock& block = mEntry->faceBlock;
    CheckIndex(block.faceCount, kBokehMaxFaces, "face");
    block.faces[block.faceCount] = face;
    block.faceCount++;
    return *this;
}

// Sets only the count, with no upper check, so it can claim more faces than there are rectangles.
// A later addFace continues from this number and throws if it is 10 or more.
BokehRecordBuilder::Camera& BokehRecordBuilder::Camera::faceCount(uint8_t count) {
    mEntry->faceBlock.faceCount = count;
    return *this;
}

// Zeroing has to come first, since mainCameraAt then writes the identity words. A new record thus
// already names entry 0 as the main camera.
BokehRecordBuilder::BokehRecordBuilder() {
    memset(&mRecord, 0, sizeof(mRecord));
    mainCameraAt(0);
}

BokehRecordBuilder::Camera BokehRecordBuilder::camera(int entry) {
    CheckIndex(entry, kBokehCameraCount, "camera entry");
    return Camera(&mRecord.cameraMetadata[entry]);
}

// Rewrites the identity words of both entries, replacing anything set through identity(). The
// chosen entry gets kMainCameraId in both words; the other keeps kMainCameraId as its primary but
// gets kAuxCameraId as its own id.
BokehRecordBuilder& BokehRecordBuilder::mainCameraAt(int entry) {
    CheckIndex(entry, kBokehCameraCount, "camera entry");
    for (int i = 0; i < kBokehCameraCount; ++i) {
        const uint32_t id = i == entry ? kMainCameraId : kAuxCameraId;
        camera(i).identity(id, kMainCameraId);
    }
    return *this;
}

BokehRecordBuilder& BokehRecordBuilder::hostWords(uint32_t fovConfig,
                                                  uint32_t generateModelConfig) {
    mRecord.fovConfig = fovConfig;
    mRecord.generateModelConfig = generateModelConfig;
    return *this;
}

AecRecordBuilder::AecRecordBuilder() {
    memset(&mRecord, 0, sizeof(mRecord));
}

// Leaves deltaEVFromTarget alone, so it keeps the 0 from the constructor.
AecRecordBuilder& AecRecordBuilder::exposure(int index, uint64_t exposureTimeNs, float linearGain,
                                             float sensitivity) {
    CheckIndex(index, kAecExposureCount, "exposure");
    AECExposureData& data = mRecord.exposureInfo[index];
    data.exposureTime = exposureTimeNs;
    data.linearGain = linearGain;
    data.sensitivity = sensitivity;
    return *this;
}

AecRecordBuilder& AecRecordBuilder::luxIndex(float lux) {
    mRecord.luxIndex = lux;
    return *this;
}

}  // namespace capture_metadata
