// Pieces the depth, bokeh and MD stages share.
#pragma once

#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <utility>

#include <AlgoMultiCams.h>

#include "BokehLog.h"
#include "dev_registry.h"
#include "device.h"

struct camera_metadata;

namespace voalgo2 {

// Runs one library call bracketed by a detector, the call's name as trace text.
#define BOKEH_TIMED_CALL(detectorId, forecastMs, function, ...)                              \
    [&]() {                                                                                  \
        Device->detector->Begin((detectorId), DEV_DETECTOR_CALLER, #function, (forecastMs)); \
        const int timedResult_ = function(__VA_ARGS__);                                      \
        Device->detector->End(detectorId);                                                   \
        return timedResult_;                                                                 \
    }()

// The same, under a trace text of the caller's choosing.
#define BOKEH_TIMED_CALL_AS(detectorId, forecastMs, trace, function, ...)                  \
    [&]() {                                                                                \
        Device->detector->Begin((detectorId), DEV_DETECTOR_CALLER, (trace), (forecastMs)); \
        const int timedResult_ = function(__VA_ARGS__);                                    \
        Device->detector->End(detectorId);                                                 \
        return timedResult_;                                                               \
    }()

// A library call bracketed by a detector, under the position of the stage that makes it.
template <class Function, class... Args>
int TimedCall(long detector, const DevSrcPos& at, const char* trace, unsigned long forecastMs,
              Function function, Args&&... args) {
    Device->detector->Begin(detector, at.file, at.line, static_cast<unsigned long>(getpid()),
                            DevSystem_Tid(), trace, forecastMs);
    const int result = function(std::forward<Args>(args)...);
    Device->detector->End(detector);
    return result;
}

// A library instance kept across requests: its calls and the names its lines
// and detector traces carry.
template <class Record>
struct StageLibrary {
    int (*launch)(void**, Record&);
    int (*deinit)(void**);
    int (*destroy)(void**);
    const char* launchName;
    const char* deinitName;
    const char* destroyName;
    const char* handleName;  // the plugin member holding the instance
    unsigned long launchForecastMs;
};

// Replaces a running instance by one launched from *stored, the new launch
// record. A failed launch forgets the record, so that the next request tries again.
template <class Record>
int LaunchInstance(const StageLibrary<Record>& library, long detector, void** handle,
                   Record* stored, const DevSrcPos& at) {
    if (*handle != nullptr) {
        TimedCall(detector, at, library.destroyName, 0, library.destroy, handle);
        *handle = nullptr;
    }
    const int status = TimedCall(detector, at, library.launchName, library.launchForecastMs,
                                 library.launch, handle, *stored);
    if (status != 0) {
        BOKEH_LOGE_AT(at, "%s err=%d", library.launchName, status);
        memset(stored, 0, sizeof(*stored));
        return status;
    }
    if (*handle == nullptr) {
        BOKEH_LOGE_AT(at, "%s err=%p", library.handleName, *handle);
        memset(stored, 0, sizeof(*stored));
        return -1;
    }
    return 0;
}

// Ends one capture on the instance. After a failure the instance is released
// and its record forgotten, also when the library already lost the instance,
// so that the next request launches afresh instead of reusing nothing.
template <class Record>
int FinishCapture(const StageLibrary<Record>& library, long detector, void** handle, Record* stored,
                  int status, const DevSrcPos& at) {
    if (*handle != nullptr) TimedCall(detector, at, library.deinitName, 0, library.deinit, handle);
    if (status != 0) {
        if (*handle != nullptr) {
            TimedCall(detector, at, library.destroyName, 0, library.destroy, handle);
        }
        memset(stored, 0, sizeof(*stored));
        *handle = nullptr;
    }
    return status;
}

// The point the libraries focus on: unless autofocus is scanning or locked,
// a face's centre wins, kept inside the image. Returns true when the face was used.
DEV_API bool ApplyFocusPointRule(__DevImage_point* point, const AlgoMultiCams::VoFaceRect& face,
                                 uint32_t afState, uint32_t width, uint32_t height);

class NodeMetaData;

// What a stage reads of a capture to place its focus, in the pixels of image.
struct CaptureFocus {
    AlgoMultiCams::VoFaceRect face;  // the largest face, all zero without one
    __DevImage_point point;          // the focus point as the metadata gives it
    uint32_t afState;                // 0 when absent
};

// Reads the largest face, the focus point and the autofocus state; returns the
// status of the focus-point read.
int ReadCaptureFocus(NodeMetaData& meta, camera_metadata* metadata, DevImageBuf* image,
                     CaptureFocus* focus);

// The single-camera-depth flag: only with super night, optionally set by property.
uint8_t SingleCameraDepthFlag(int32_t superNightEnabled);

}  // namespace voalgo2
