/*
 * Launches the depth, bokeh and MD bokeh libraries against the default sysroot of the build tree,
 * to show that the parameter and calibration files there are accepted. CAPBOKEH_SYSROOT names that
 * tree for the libraries, while Read prefixes the same root to fetch a blob directly. The launches
 * are checked by their return codes and by what was logged about the files.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "VoalgoCaptureBokeh.h"
#include "VoalgoCaptureDepth.h"
#include "VoalgoCaptureMdbokeh.h"
#include "log_capture.h"

namespace {

// The build tree's default sysroot, in force for one test.
class DefaultSysrootTest : public ::testing::Test {
  protected:
    void SetUp() override { setenv("CAPBOKEH_SYSROOT", CAPBOKEH_DEFAULT_SYSROOT, 1); }
    void TearDown() override { unsetenv("CAPBOKEH_SYSROOT"); }
    // A file that cannot be opened gives an empty vector and no error, so callers depend on a
    // later size or Launch check to notice.
    static std::vector<char> Read(const std::string& devicePath) {
        std::ifstream in(std::string(CAPBOKEH_DEFAULT_SYSROOT) + devicePath, std::ios::binary);
        return std::vector<char>((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    }
};

TEST_F(DefaultSysrootTest, CalibrationAndDepthParametersAreAccepted) {
    std::vector<char> blob = Read("/data/vendor/camera/com.talvex.dcal.wu.data");
    // Has to come first: the launches below pass VOALGO_CALIB_SIZE as the length and not
    // blob.size(), so a shorter file would be read past its end.
    ASSERT_EQ(blob.size(), VOALGO_CALIB_SIZE);
    for (const char* json : {"/vendor/etc/camera/dualcam_depth_params_pro.json",
                             "/vendor/etc/camera/dualcam_mdbokeh_params_depth.json"}) {
        // A new capture for each file, so that the count of 1 below belongs to this launch alone.
        capbokeh_test::LogCapture log;
        AlgoDepthLaunchParams launch{};
        launch.calibData = blob.data();
        launch.calibLength = VOALGO_CALIB_SIZE;
        launch.jsonPath = json;
        launch.mainWidth = launch.auxWidth = 4000;
        launch.mainHeight = launch.auxHeight = 3000;
        launch.enable = 1;
        void* handle = nullptr;
        ASSERT_EQ(VoalgoCaptureDepthLaunch(&handle, launch), AlgoMultiCams::VOALGO_OK) << json;
        EXPECT_EQ(log.countContaining("no calibration in the blob"), 0u) << "the blob is ours";
        EXPECT_EQ(log.countContaining("params file"), 1u) << json << " read";
        EXPECT_EQ(VoalgoCaptureDepthDestory(&handle), AlgoMultiCams::VOALGO_OK);
    }
}

TEST_F(DefaultSysrootTest, BokehParametersAreRead) {
    capbokeh_test::LogCapture log;
    AlgoBokehLaunchParams launch{};
    launch.jsonPath = "/vendor/etc/camera/dualcam_bokeh_params_pro.json";
    launch.mainWidth = 4000;
    launch.mainHeight = 3000;
    void* handle = nullptr;
    ASSERT_EQ(VoalgoCaptureBokehLaunch(&handle, launch), AlgoMultiCams::VOALGO_OK);
    EXPECT_EQ(log.countContaining("params file"), 1u);
    EXPECT_EQ(VoalgoCaptureBokehDestory(&handle), AlgoMultiCams::VOALGO_OK);
}

TEST_F(DefaultSysrootTest, EveryMdCalibrationLaunches) {
    for (const char* lens : {"bwt", "ngt", "sft"}) {
        std::vector<char> data =
            Read(std::string("/vendor/etc/camera/com.talvex.md.") + lens + ".data");
        capbokeh_test::LogCapture log;
        AlgoMdbokehLaunchParams launch{};
        launch.jsonPath = "/vendor/etc/camera/dualcam_mdbokeh_params_pro.json";
        launch.mainWidth = 4000;
        launch.mainHeight = 3000;
        launch.calibData = data.data();
        launch.calibSize = static_cast<int32_t>(data.size());
        void* handle = nullptr;
        ASSERT_EQ(VoalgoCaptureMdbokehLaunch(&handle, launch), AlgoMultiCams::VOALGO_OK) << lens;
        // The lens named in the log must match the one in the file name, which catches blobs
        // stored under each other's names.
        EXPECT_EQ(log.countContaining(std::string("lens ") + lens), 1u);
        EXPECT_EQ(log.countContaining("params file"), 1u);
        EXPECT_EQ(VoalgoCaptureMdbokehDestory(&handle), AlgoMultiCams::VOALGO_OK);
    }
}

}  // namespace
