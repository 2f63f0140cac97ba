// Stand-ins for the image libraries, defined by this test program so that the
// plugin's calls land here: they count calls, keep the records as received
// and answer with the results a test chooses.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <BeautyShot.h>
#include <TvxHdrBokeh.h>
#include <VoalgoCaptureMdbokeh.h>

namespace capbokeh_test {

struct HdrCall {
    HDR_INPUT_FRAMES frames;
    HDR_EXPOSURE_INFO exposure;
    HDR_EXPOSURE_BLOCK block;
    TVX_HDRBOKEH_TUNING tuning;
    HDR_YUV_OFFSCREEN output;
    HDRMetaData metaData;
    bool progressGiven;
    void* user;
    int progressAnswer;  // what the callback answered
};

struct MdLaunch {
    AlgoMdbokehLaunchParams params;
    std::string calibLens;  // the lens name inside the calibration data, "" without data
};

struct MdProc {
    AlgoMdbokehEffectParams effect;
    AlgoMultiCams::VoImage main, depth, md, output;
    std::vector<uint8_t> headerAtProc;  // the 152 bytes ahead of the depth map, as seen
};

struct LibraryFakes {
    std::mutex mutex;
    // Results the next calls give.
    int hdrInitResult = 0;
    int hdrDefaultParamResult = 0;
    int hdrProcessResult = 0;
    int beautyCreateResult = 0;
    int beautyProcessResult = 0;
    int mdLaunchResult = 0;
    int mdProcResult = 0;
    uint8_t hdrFill = 0xA0;     // luma the fused picture gets
    uint8_t beautyFill = 0xB0;  // luma the retouched picture gets
    uint8_t bokehFill = 0xC0;   // luma the blurred picture gets
    uint8_t mdFill = 0xD0;

    // What the calls saw.
    int hdrInits = 0, hdrDefaultParams = 0, hdrUninits = 0;
    std::vector<HdrCall> hdrProcesses;
    std::vector<std::string> beautyCalls;  // one line per object operation, in order
    std::vector<ASVL_OFFSCREEN> beautySources, beautyDestinations;
    int beautyCreates = 0;
    std::vector<MdLaunch> mdLaunches;
    std::vector<AlgoMdbokehInitParams> mdInits;
    std::vector<MdProc> mdProcs;
    int mdDeinits = 0, mdDestroys = 0, mdLive = 0;
    int bokehProcs = 0;
    std::atomic<int> depthLive{0}, bokehLive{0};  // launched and not destroyed
    // Concurrency watch: calls of one stage running at once, now and at most.
    std::atomic<int> insideHdr{0}, maxInsideHdr{0};
    std::atomic<int> insideBeauty{0}, maxInsideBeauty{0};
    int holdMs = 0;  // how long each HDR and beauty process call lasts
    // Library calls counted since Reset; the failAtCall-th of them (0: none)
    // fails without doing anything.
    std::atomic<int> callsMade{0}, failAtCall{0};

    void Reset();
};

LibraryFakes& Fakes();
// Counts one library call; true when it is the one that is to fail.
bool CallFails();

}  // namespace capbokeh_test
