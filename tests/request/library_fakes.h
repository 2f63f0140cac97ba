// Stand-ins for the depth and bokeh libraries, defined by the test program so
// that the plugin's calls reach them: they count calls, keep the records they
// were handed and return what a test chose.
#pragma once

#include <stdint.h>

#include <vector>

#include <VoalgoCaptureBokeh.h>
#include <VoalgoCaptureDepth.h>

namespace capbokeh_test {

// What a fake Proc saw of an image: the record and the first bytes of plane 0.
struct SeenImage {
    AlgoMultiCams::VoImage record;
    uint8_t firstByte = 0;
};

struct DepthFake {
    int launchResult = 0;
    bool launchLeavesNoHandle = false;
    bool initClearsHandle = false;
    int procResult = 0;
    // Bytes of depth data reported; the fake writes at most what fits.
    int32_t depthSize = 4096;
    uint8_t depthByte = 0x77;

    int launches = 0, inits = 0, procs = 0, deinits = 0, destroys = 0;
    std::vector<AlgoDepthLaunchParams> launchRecords;
    std::vector<AlgoDepthInitParams> initRecords;
    std::vector<SeenImage> mainImages, auxImages, depthImages;
};

struct BokehFake {
    int launchResult = 0;
    int procResult = 0;
    // Written over the output's luma, so that a rendered picture is told from a copy.
    uint8_t outputByte = 0xB0;

    int launches = 0, inits = 0, procs = 0, deinits = 0, destroys = 0;
    std::vector<AlgoBokehLaunchParams> launchRecords;
    std::vector<AlgoBokehInitParams> initRecords;
    std::vector<AlgoBokehEffectParams> effectRecords;
    std::vector<SeenImage> sourceImages, depthImages, outputImages;
};

struct LibraryFakes {
    DepthFake depth;
    BokehFake bokeh;
    // Instances launched and not yet destroyed, of both libraries.
    int liveInstances = 0;
};

// Reset by each request fixture.
LibraryFakes& Fakes();
void ResetFakes();

}  // namespace capbokeh_test
