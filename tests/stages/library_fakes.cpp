/*
 * Implements the image libraries as recorders around one shared LibraryFakes object. Most entry
 * points first ask CallFails whether this call is the one to fail, then note their arguments under
 * the shared mutex and return the result the test has set. A successful process call paints the
 * output luma with a value of its own stage, so a test can tell from one byte which stage wrote a
 * picture last. The mutex is not recursive: InsideScope and Note lock it themselves and must run
 * before the caller takes it.
 */
#include "library_fakes.h"

#include <string.h>

#include <chrono>
#include <thread>

#include <VoalgoCaptureBokeh.h>
#include <VoalgoCaptureDepth.h>

namespace capbokeh_test {

// One object serves the whole process, so settings and records carry over from test to test until
// Reset is called. The language makes the first construction thread-safe.
LibraryFakes& Fakes() {
    static LibraryFakes fakes;
    return fakes;
}

// Clears results, records and counters but leaves the four fill values as they are. The live
// counts drop to 0 as well, so a handle launched before a Reset and destroyed after it would take
// its count to -1.
void LibraryFakes::Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    hdrInitResult = hdrDefaultParamResult = hdrProcessResult = 0;
    beautyCreateResult = beautyProcessResult = 0;
    mdLaunchResult = mdProcResult = 0;
    hdrInits = hdrDefaultParams = hdrUninits = 0;
    hdrProcesses.clear();
    beautyCalls.clear();
    beautySources.clear();
    beautyDestinations.clear();
    beautyCreates = 0;
    mdLaunches.clear();
    mdInits.clear();
    mdProcs.clear();
    mdDeinits = mdDestroys = mdLive = 0;
    bokehProcs = 0;
    depthLive = bokehLive = 0;
    insideHdr = maxInsideHdr = 0;
    insideBeauty = maxInsideBeauty = 0;
    holdMs = 0;
    callsMade = 0;
    failAtCall = 0;
}

bool CallFails() {
    // The increment hands each caller its own number, so with two threads exactly one call can
    // match. With failAtCall at 3 the first two calls pass, the third fails and the fourth passes
    // again. Counting starts at 1, so a failAtCall of 0 matches no call.
    const int call = ++Fakes().callsMade;
    return call == Fakes().failAtCall.load();
}

}  // namespace capbokeh_test

using capbokeh_test::CallFails;
using capbokeh_test::Fakes;

namespace {

// The handles need a non-null address, because the destroy functions use null to mean not
// launched. The fakes do not read or write through it.
int gHandleTag = 0;  // every fake handle points here
void* const kHandle = &gHandleTag;

void FillLuma(uint8_t* plane, int32_t width, int32_t height, int32_t pitch, uint8_t value) {
    if (plane == nullptr) return;
    // Writes width bytes per row and steps by pitch, so padding at the end of a row keeps its old
    // content.
    for (int32_t y = 0; y < height; y++) memset(plane + y * pitch, value, width);
}

// Marks one stage call as running, so overlapping calls show in the maximum.
class InsideScope {
  public:
    InsideScope(std::atomic<int>& inside, std::atomic<int>& maxInside) : mInside(inside) {
        const int now = ++inside;
        int seen = maxInside.load();
        // Raises the maximum to now unless it is already as high. A failed exchange reloads seen,
        // so the loop also ends when another thread has stored a higher value. With seen at 1 and
        // now at 2, it stores 2.
        while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
        }
        int hold;
        {
            // The lock covers just the read. Sleeping with it held would stall the other fakes
            // that need the mutex.
            std::lock_guard<std::mutex> lock(Fakes().mutex);
            hold = Fakes().holdMs;
        }
        if (hold > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hold));
    }
    ~InsideScope() { --mInside; }

  private:
    std::atomic<int>& mInside;
};

}  // namespace

// The depth and bokeh libraries: always succeed, with a depth map of a fixed size.
int VoalgoCaptureDepthLaunch(void** handle, AlgoDepthLaunchParams&) {
    // An injected failure returns before the handle is written or the live count goes up, so the
    // caller's handle keeps its earlier value.
    if (CallFails()) return -1;
    *handle = kHandle;
    Fakes().depthLive++;
    return 0;
}
int VoalgoCaptureDepthInit(void**, AlgoDepthInitParams&) {
    if (CallFails()) return -1;
    return 0;
}
// Reports a size of 1000 through the caller's pointer, which must not be null. The depth map
// itself is left untouched.
int VoalgoCaptureDepthProc(void**, AlgoDepthParams& params) {
    if (CallFails()) return -1;
    *params.depthSize = 1000;
    return 0;
}
int VoalgoCaptureDepthDeinit(void**) {
    if (CallFails()) return -1;
    return 0;
}
int VoalgoCaptureDepthDestory(void** handle) {
    if (CallFails()) return -1;
    // A null handle is accepted and not counted, and the handle is cleared afterwards, so
    // destroying twice lowers the count once. An injected failure leaves both the handle and the
    // count as they were.
    if (*handle != nullptr) Fakes().depthLive--;
    *handle = nullptr;
    return 0;
}
int VoalgoCaptureBokehLaunch(void** handle, AlgoBokehLaunchParams&) {
    if (CallFails()) return -1;
    *handle = kHandle;
    Fakes().bokehLive++;
    return 0;
}
int VoalgoCaptureBokehInit(void**, AlgoBokehInitParams&) {
    if (CallFails()) return -1;
    return 0;
}
int VoalgoCaptureBokehProc(void**, AlgoBokehEffectParams& params) {
    if (CallFails()) return -1;
    std::lock_guard<std::mutex> lock(Fakes().mutex);
    Fakes().bokehProcs++;
    const AlgoMultiCams::VoImage* out = params.outputImage;
    // Paints the luma plane alone; the chroma keeps whatever the buffer held.
    FillLuma(out->plane[0], out->width, out->height, out->stride[0], Fakes().bokehFill);
    return 0;
}
int VoalgoCaptureBokehDeinit(void**) {
    if (CallFails()) return -1;
    return 0;
}
int VoalgoCaptureBokehDestory(void** handle) {
    if (CallFails()) return -1;
    if (*handle != nullptr) Fakes().bokehLive--;
    *handle = nullptr;
    return 0;
}

// The HDR library; the program's version script gives these VOHDR_1.0.
int TVX_HDRBOKEH_Init(void** handle, int32_t, void*) {
    // An injected failure is not counted in hdrInits. A failure set through hdrInitResult is
    // counted and also nulls the handle, so the two kinds look different to a test.
    if (CallFails()) return -1;
    std::lock_guard<std::mutex> lock(Fakes().mutex);
    Fakes().hdrInits++;
    *handle = Fakes().hdrInitResult == 0 ? kHandle : nullptr;
    return Fakes().hdrInitResult;
}
int TVX_HDRBOKEH_GetDefaultParam(TVX_HDRBOKEH_TUNING* tuning) {
    if (CallFails()) return -1;
    std::lock_guard<std::mutex> lock(Fakes().mutex);
    Fakes().hdrDefaultParams++;
    *tuning = {25, 0, 5, 50};
    // The defaults are written even when the result is an error, so a caller has to go by the
    // result and not by the content.
    return Fakes().hdrDefaultParamResult;
}
int TVX_HDRBOKEH_Process(void*, HDR_INPUT_FRAMES* frames, HDR_EXPOSURE_INFO* exposure,
                         TVX_HDRBOKEH_TUNING* tuning, HDR_YUV_OFFSCREEN* output,
                         HDRMetaData* metaData, TVX_HDRBOKEH_PROGRESS progress, void* user,
                         int32_t) {
    if (CallFails()) return -1;
    // Has to stand before the lock below: its constructor takes the same mutex, and locking that
    // twice on one thread would hang.
    InsideScope inside(Fakes().insideHdr, Fakes().maxInsideHdr);
    capbokeh_test::HdrCall call;
    // Clears the whole record first, so the block reads as zeros when the exposure record brings
    // none.
    memset(static_cast<void*>(&call), 0, sizeof(call));
    call.frames = *frames;
    call.exposure = *exposure;
    if (exposure->block != nullptr) {
        // The block is reached through a pointer, so its content is copied now; a test looks at it
        // after the request has ended.
        memcpy(static_cast<void*>(&call.block), exposure->block, sizeof(call.block));
    }
    call.tuning = *tuning;
    call.output = *output;
    call.metaData = *metaData;
    call.progressGiven = progress != nullptr;
    call.user = user;
    // The callback runs before the mutex is taken, so plugin code is not executed under the fakes'
    // lock. -1 stands for no callback given.
    call.progressAnswer = progress != nullptr ? progress(0, 0, user) : -1;
    std::lock_guard<std::mutex> lock(Fakes().mutex);
    // The call is recorded whatever result follows, which is why a Process that fails with -3
    // still counts as one call.
    Fakes().hdrProcesses.push_back(call);
    if (Fakes().hdrProcessResult == 0) {
        FillLuma(output->plane[0], output->width, output->height, output->pitch[0],
                 Fakes().hdrFill);
    }
    return Fakes().hdrProcessResult;
}
int TVX_HDRBOKEH_Uninit(void** handle) {
    if (CallFails()) return -1;
    std::lock_guard<std::mutex> lock(Fakes().mutex);
    Fakes().hdrUninits++;
    *handle = nullptr;
    return 0;
}

// The beauty library: an object that writes down every operation.
namespace {

// Each operation adds one line to beautyCalls. The one-line methods use the comma operator to
// write the note first and then yield the return value. Operations that start with CallFails leave
// no line when the injected failure hits them.
class FakeBeautyShot final : public BeautyShot_Image_Algorithm {
  public:
    const char* GetVersion() override { return Note("GetVersion"), "fake"; }
    MInt32 GetFeatureCount() override { return Note("GetFeatureCount"), 0; }
    MRESULT GetFeatureLevel(MInt32, MInt32*) override { return Note("GetFeatureLevel"), MOK; }
    MVoid Release() override {
        Note("Release");
        // The object frees itself, so it must come from new and must not be touched after Release.
        delete this;
    }
    MRESULT Init(MInt32 id, MInt32 mode) override {
        if (CallFails()) return -1;
        return Note("Init " + std::to_string(id) + " " + std::to_string(mode)), MOK;
    }
    MRESULT UnInit() override {
        if (CallFails()) return -1;
        return Note("UnInit"), MOK;
    }
    MRESULT ResetFeatures() override {
        if (CallFails()) return -1;
        return Note("ResetFeatures"), MOK;
    }
    MRESULT IsFeatureSupported(MInt32) override { return Note("IsFeatureSupported"), MOK; }
    MRESULT SetFeatureLevel(MInt32 key, MInt32 level) override {
        if (CallFails()) return -1;
        // Key and level are written in decimal, so a test that knows a key in hex has to pass it
        // through std::to_string as well.
        return Note("SetFeatureLevel " + std::to_string(key) + " " + std::to_string(level)), MOK;
    }
    MInt32 GetBeautyMode() override { return Note("GetBeautyMode"), 0; }
    MRESULT Process(ASVL_OFFSCREEN* source, ASVL_OFFSCREEN* destination, BeautyShotFaces* in,
                    BeautyShotFaces* out, MInt32 rotation, MInt32 region) override {
        if (CallFails()) return -1;
        InsideScope inside(Fakes().insideBeauty, Fakes().maxInsideBeauty);
        // True when both face records are given and report no faces; a null record counts as
        // dirty.
        const bool zeroed = in != nullptr && out != nullptr && in->count == 0 && out->count == 0;
        // Note locks the mutex itself, so it has to come before the lock on the next line.
        Note("Process " + std::to_string(rotation) + " " + std::to_string(region) +
             (zeroed ? " zeroed" : " dirty"));
        std::lock_guard<std::mutex> lock(Fakes().mutex);
        Fakes().beautySources.push_back(*source);
        Fakes().beautyDestinations.push_back(*destination);
        if (Fakes().beautyProcessResult == 0) {
            FillLuma(destination->plane[0], destination->width, destination->height,
                     destination->pitch[0], Fakes().beautyFill);
        }
        return Fakes().beautyProcessResult;
    }

  private:
    static void Note(const std::string& line) {
        // Callers must not hold the mutex here.
        std::lock_guard<std::mutex> lock(Fakes().mutex);
        Fakes().beautyCalls.push_back(line);
    }
};

}  // namespace

MRESULT Create_BeautyShot_Image_Algorithm(MInt32, BeautyShot_Image_Algorithm** object) {
    if (CallFails()) return -1;
    std::lock_guard<std::mutex> lock(Fakes().mutex);
    Fakes().beautyCreates++;
    // A refused creation is counted but leaves the caller's pointer unwritten. With
    // beautyCreateResult at 4, beautyCreates becomes 1 and no object exists.
    if (Fakes().beautyCreateResult != 0) return Fakes().beautyCreateResult;
    *object = new FakeBeautyShot();
    return MOK;
}

// The MD bokeh library.
int VoalgoCaptureMdbokehLaunch(void** handle, AlgoMdbokehLaunchParams& params) {
    if (CallFails()) return -1;
    std::lock_guard<std::mutex> lock(Fakes().mutex);
    capbokeh_test::MdLaunch launch{params, ""};
    // The lens name is copied out during the call, so the record does not depend on how long the
    // calibration data lives. Data shorter than 16 bytes is not read and leaves the name empty.
    if (params.calibData != nullptr && params.calibSize >= 16) {
        launch.calibLens = static_cast<const VoMdCalibration*>(params.calibData)->lens;
    }
    // Recorded before the result is looked at, so a refused launch appears in mdLaunches while
    // mdLive counts successful launches.
    Fakes().mdLaunches.push_back(launch);
    if (Fakes().mdLaunchResult != 0) return Fakes().mdLaunchResult;
    *handle = kHandle;
    Fakes().mdLive++;
    return 0;
}
int VoalgoCaptureMdbokehInit(void**, AlgoMdbokehInitParams& params) {
    if (CallFails()) return -1;
    std::lock_guard<std::mutex> lock(Fakes().mutex);
    Fakes().mdInits.push_back(params);
    return 0;
}
int VoalgoCaptureMdbokehProc(void**, AlgoMdbokehEffectParams& params) {
    if (CallFails()) return -1;
    std::lock_guard<std::mutex> lock(Fakes().mutex);
    capbokeh_test::MdProc proc;
    proc.effect = params;
    // The effect record holds pointers, so the four image records are copied too. They are read
    // without a check, so a caller must supply all four. The pixels are not copied.
    proc.main = *params.mainImage;
    proc.depth = *params.depthImage;
    proc.md = *params.mdImage;
    proc.output = *params.outputImage;
    const uint8_t* map = params.depthImage->plane[0];
    // Copies the 152 bytes directly ahead of the depth map, which must belong to the same readable
    // buffer. The copy keeps what they held during the call, whatever is written there later.
    proc.headerAtProc.assign(map - 152, map);
    Fakes().mdProcs.push_back(proc);
    if (Fakes().mdProcResult == 0) {
        const AlgoMultiCams::VoImage* out = params.outputImage;
        FillLuma(out->plane[0], out->width, out->height, out->stride[0], Fakes().mdFill);
    }
    return Fakes().mdProcResult;
}
int VoalgoCaptureMdbokehDeinit(void**) {
    if (CallFails()) return -1;
    std::lock_guard<std::mutex> lock(Fakes().mutex);
    Fakes().mdDeinits++;
    return 0;
}
int VoalgoCaptureMdbokehDestory(void** handle) {
    if (CallFails()) return -1;
    std::lock_guard<std::mutex> lock(Fakes().mutex);
    // Counts the call even for a null handle; mdLive goes down just for a launched one.
    Fakes().mdDestroys++;
    if (*handle != nullptr) Fakes().mdLive--;
    *handle = nullptr;
    return 0;
}
