// The MD bokeh engine seen from the host: launch records by MD mode, reuse and
// relaunch, the capture's init record, the depth header, clean-up and release.
#include <string.h>

#include "VoDualCamBokehStages.h"
#include "VoMDBokeh.h"
#include "stage_fixture.h"

namespace capbokeh_test {
namespace {

// Each test sends requests through the plugin of StageTest, then reads the fakes' call records,
// the captured log and the host summaries. Those records add up from request to request, so the
// tests that loop over cases reset the fakes each time round, while plugin_ and its MD engine live
// on between the cases.
class MdEngineTest : public StageTest {
  protected:
    // With the other defaults of Capture the inputs come out as main, aux, MD, so the MD picture
    // is inputPixels[2].
    static Capture MdCapture(int mode) {
        Capture c;
        c.mdMode = mode;
        c.mdInput = true;
        return c;
    }
};

TEST_F(MdEngineTest, SameConfigurationReusesAndANewModeRelaunches) {
    Request first(MdCapture(1));
    ASSERT_EQ(Run(first), 0);
    Request again(MdCapture(1));
    ASSERT_EQ(Run(again), 0);
    ASSERT_EQ(Fakes().mdLaunches.size(), 1u) << "one launch for two equal captures";
    const AlgoMdbokehLaunchParams& ngt = Fakes().mdLaunches[0].params;
    EXPECT_STREQ(ngt.jsonPath, "/vendor/etc/camera/dualcam_mdbokeh_params_pro.json");
    EXPECT_EQ(ngt.mainWidth, 64);
    EXPECT_EQ(ngt.mainHeight, 48);
    EXPECT_EQ(ngt.Scale, 0) << "4:3";
    EXPECT_EQ(ngt.fovInfo, 0);
    EXPECT_EQ(ngt.mdLensMode, 1);
    EXPECT_EQ(ngt.calibSize, 256);
    EXPECT_EQ(Fakes().mdLaunches[0].calibLens, "ngt");
    // Each request processes and deinits on the one shared instance, so both counts reach 2 while
    // nothing is destroyed.
    EXPECT_EQ(Fakes().mdProcs.size(), 2u);
    EXPECT_EQ(Fakes().mdDeinits, 2);
    EXPECT_EQ(Fakes().mdDestroys, 0);

    Request sft(MdCapture(2));
    ASSERT_EQ(Run(sft), 0);
    ASSERT_EQ(Fakes().mdLaunches.size(), 2u);
    EXPECT_EQ(Fakes().mdDestroys, 1) << "the old instance goes first";
    EXPECT_EQ(Fakes().mdLaunches[1].params.fovInfo, 3);
    EXPECT_EQ(Fakes().mdLaunches[1].params.mdLensMode, 2);
    EXPECT_EQ(Fakes().mdLaunches[1].calibLens, "sft");
    EXPECT_EQ(log_->count("set launchParams.fovInfo error. m_MDMode = 2"), 0u);
    // When the engine fails, the output holds the main's luma instead, as the failure tests below
    // check; mdFill shows that the engine's own picture got through.
    EXPECT_EQ(sft.OutputLuma(0), Fakes().mdFill);
    ASSERT_EQ(summaries_.size(), 3u);
    EXPECT_EQ(SummaryField(summaries_[2], "mdMode"), "2");
    EXPECT_EQ(SummaryField(summaries_[2], "ret"), "0");
}

struct LensCase {
    int mode;
    int fovInfo;
    const char* lens;
    bool errorLine;
};

TEST_F(MdEngineTest, ModeChoosesFovAndCalibration) {
    // Mode 5 has no field of view of its own: it launches with fovInfo 0 and the bwt calibration
    // and logs the error line, yet the request still returns 0 and mdLensMode still carries the 5.
    const LensCase cases[] = {
        {1, 0, "ngt", false}, {2, 3, "sft", false}, {3, 2, "bwt", false}, {5, 0, "bwt", true}};
    for (const LensCase& c : cases) {
        // The reset empties the launch list but leaves the plugin's engine running, so a size of 1
        // below means that this mode forced a relaunch. Neighbouring rows therefore need different
        // modes; a repeated one would reuse the instance and leave the list empty.
        Fakes().Reset();
        log_->clear();
        Request request(MdCapture(c.mode));
        ASSERT_EQ(Run(request), 0) << c.mode;
        ASSERT_EQ(Fakes().mdLaunches.size(), 1u) << c.mode;
        EXPECT_EQ(Fakes().mdLaunches[0].params.fovInfo, c.fovInfo) << c.mode;
        EXPECT_EQ(Fakes().mdLaunches[0].params.mdLensMode, c.mode) << c.mode;
        EXPECT_EQ(Fakes().mdLaunches[0].calibLens, c.lens) << c.mode;
        EXPECT_EQ(
            log_->count("set launchParams.fovInfo error. m_MDMode = " + std::to_string(c.mode)),
            c.errorLine ? 1u : 0u)
            << c.mode;
    }
}

// The order of the cases matters because the engine carries over: level 0 launches, level 2 yields
// the same launch parameters and reuses that instance, and level 5 turns both the hot and the
// performance flag on and so needs a new one.
TEST_F(MdEngineTest, ThermalLevelFiveLaunchesHotAndTheSummaryReportsIt) {
    // Level 2 is lite but not hot: the MD summary shows the hot flag.
    const std::pair<int, int> cases[] = {{0, 0}, {2, 0}, {5, 1}};
    for (const auto& thermal : cases) {
        Fakes().Reset();
        summaries_.clear();
        Capture c = MdCapture(1);
        c.thermalLevel = thermal.first;
        Request request(c);
        ASSERT_EQ(Run(request), 0);
        // Level 2 keeps the instance of level 0; level 5 relaunches.
        ASSERT_NE(plugin_->m_pVoMDBokeh, nullptr);
        // The parameters are read from the engine itself, since at level 2 the reset launch list
        // stays empty and has no record to look at.
        const AlgoMdbokehLaunchParams& running = plugin_->m_pVoMDBokeh->m_launchParams;
        EXPECT_EQ(running.isHotMode, thermal.second) << thermal.first;
        EXPECT_EQ(running.isPerformanceMode, thermal.second) << thermal.first;
        EXPECT_EQ(Fakes().mdLaunches.size(), thermal.first == 2 ? 0u : 1u) << thermal.first;
        ASSERT_EQ(summaries_.size(), 1u);
        EXPECT_EQ(SummaryField(summaries_[0], "liteMode"), std::to_string(thermal.second));
    }
}

TEST_F(MdEngineTest, DepthHeaderWordIsHandedOnAndTheHeaderCleared) {
    Request request(MdCapture(1));
    ASSERT_EQ(Run(request), 0);
    ASSERT_EQ(Fakes().mdProcs.size(), 1u);
    const MdProc& proc = Fakes().mdProcs[0];
    EXPECT_EQ(proc.effect.depthSize, 1000) << "the depth stage's size word";
    EXPECT_EQ(proc.depth.plane[0], request.outputPixels[2].data() + 152);
    // The size word 1000 reached the effect record although the 152 header bytes are zero by the
    // time the library is called, so the word has to be read before the header is cleared.
    // Swapping the two steps would hand on 0.
    EXPECT_EQ(std::vector<uint8_t>(152, 0), proc.headerAtProc);
    EXPECT_EQ(proc.md.plane[0], request.inputPixels[2].data()) << "the MD input";
    EXPECT_EQ(proc.main.plane[0], request.inputPixels[0].data());
    EXPECT_EQ(proc.output.plane[0], request.outputPixels[0].data());
    EXPECT_EQ(proc.effect.isHdr, 0);
    EXPECT_EQ(proc.effect.isSuperNight, 0);
    ASSERT_EQ(Fakes().mdInits.size(), 1u);
    EXPECT_EQ(Fakes().mdInits[0].blurLevel, 5) << "f/1.8";
    // The 200 is the sensitivity that the fixture writes into every input's metadata.
    EXPECT_EQ(Fakes().mdInits[0].iso, 200);
    EXPECT_EQ(log_->count("main inputNum=1 err"), 0u);
}

TEST_F(MdEngineTest, WithoutAnMdInputTheLastMainStandsIn) {
    Capture c = MdCapture(1);
    c.mdInput = false;
    Request one(c);
    ASSERT_EQ(Run(one), 0);
    EXPECT_EQ(log_->count("main inputNum=1 err"), 1u);
    ASSERT_EQ(Fakes().mdProcs.size(), 1u);
    EXPECT_EQ(Fakes().mdProcs[0].md.plane[0], one.inputPixels[0].data());

    c.mains = 2;
    Request two(c);
    ASSERT_EQ(Run(two), 0);
    EXPECT_EQ(log_->count("main inputNum=1 err"), 1u) << "no line with two mains";
    ASSERT_EQ(Fakes().mdProcs.size(), 2u);
    EXPECT_EQ(Fakes().mdProcs[1].md.plane[0], two.inputPixels[1].data());
}

struct FocusCase {
    const char* name;
    int afState;
    bool face;
    ChiRect faceRect;
    int width, height;
    int x, y;
    bool logged;
};

// The face decides the point only in AF state 2; states 3 and 4 keep the touch point even with a
// face present. For the face at (100, 200) sized 301 by 401 the centre is 100 + 150 = 250 and 200
// + 200 = 400. With left at 3900 the centre's x is 4050, outside a width of 4000, and both
// coordinates fall back to the image centre, although y would have fitted.
TEST_F(MdEngineTest, FocusPointFollowsAfStateAndFace) {
    // The touch point is the centre of the AF region (10, 10)-(29, 19); faces map to
    // image pixels with exclusive right and bottom edges.
    const FocusCase cases[] = {
        {"locked keeps touch", 4, true, {100, 200, 301, 401}, 4000, 3000, 20, 15, false},
        {"scanning keeps touch", 3, true, {100, 200, 301, 401}, 4000, 3000, 20, 15, false},
        {"face centre", 2, true, {100, 200, 301, 401}, 4000, 3000, 250, 400, true},
        {"no face", 2, false, {0, 0, 0, 0}, 4000, 3000, 20, 15, false},
        {"centre beyond the image", 2, true, {3900, 200, 301, 401}, 4000, 3000, 2000, 1500, true},
    };
    for (const FocusCase& f : cases) {
        Fakes().Reset();
        log_->clear();
        Capture c = MdCapture(1);
        c.width = f.width;
        c.height = f.height;
        c.afState = f.afState;
        c.face = f.face;
        c.faceRect = f.faceRect;
        // The main stands in for the MD picture here, which spares one buffer of 4000 * 3000 * 3 /
        // 2 = 18,000,000 bytes per case.
        c.mdInput = false;
        LogLevelScope info(DEV_LOG_INFO);
        Request request(c);
        ASSERT_EQ(Run(request), 0) << f.name;
        ASSERT_EQ(Fakes().mdInits.size(), 1u) << f.name;
        EXPECT_EQ(Fakes().mdInits[0].focusX, f.x) << f.name;
        EXPECT_EQ(Fakes().mdInits[0].focusY, f.y) << f.name;
        const std::string line = "tp (" + std::to_string(f.x) + ", " + std::to_string(f.y) +
                                 "), afState " + std::to_string(f.afState);
        // The line is expected in just those rows where the face rule replaces the touch point,
        // the fallback to the image centre included.
        EXPECT_EQ(log_->count(line), f.logged ? 1u : 0u) << f.name;
        if (f.face) {
            // The face is handed on even when the AF state keeps the touch point. Its left edge
            // arrives unchanged because the fixture makes the active array as large as the image,
            // so the mapping is one to one.
            EXPECT_EQ(Fakes().mdInits[0].faceRect.left, static_cast<int>(f.faceRect.left))
                << f.name;
        }
    }
}

// A face whose centre lands on x = 0 cannot come from the sensor mapping; the
// rule the engine shares with the other stages takes it to the image centre.
TEST(FocusPointRuleTest, FaceCentreAtTheLeftEdgeFallsBackToTheImageCentre) {
    __DevImage_point point = {20, 15};
    const AlgoMultiCams::VoFaceRect face = {0, 200, 1, 400, 0};
    // Half of a width of 1 is 0 in integer arithmetic, which puts the centre at x = 0. The rule
    // still returns true, as it does for a usable face, because it has changed the point.
    EXPECT_TRUE(voalgo2::ApplyFocusPointRule(&point, face, 2, 4000, 3000));
    EXPECT_EQ(point.x, 2000);
    EXPECT_EQ(point.y, 1500);
}

TEST_F(MdEngineTest, SingleCameraDepthOnlyWithSuperNight) {
    for (int superNight : {0, 1}) {
        Fakes().Reset();
        Capture c = MdCapture(1);
        c.superNight = superNight;
        Request request(c);
        ASSERT_EQ(Run(request), 0);
        ASSERT_EQ(Fakes().mdInits.size(), 1u);
        // The property is unset in this program: super night alone decides.
        EXPECT_EQ(Fakes().mdInits[0].isSingleCameraDepth, superNight) << superNight;
        ASSERT_EQ(Fakes().mdProcs.size(), 1u);
        EXPECT_EQ(Fakes().mdProcs[0].effect.isSuperNight, superNight);
    }
}

// The good request comes first so that there is an instance to lose. The bad one has the same
// launch configuration and launches nothing; its failure deinits and destroys that instance, and
// the plugin still returns 0 with the main copied to the output.
TEST_F(MdEngineTest, MissingFNumberStopsTheEngineAndTheNextRequestRelaunches) {
    Request good(MdCapture(1));
    ASSERT_EQ(Run(good), 0);
    Capture c = MdCapture(1);
    c.fNumber = nullptr;
    Request bad(c);
    ASSERT_EQ(Run(bad), 0);
    EXPECT_EQ(log_->count("MallocToAlgoBokehImg=-2"), 1u);
    EXPECT_EQ(log_->count("LibProcess err -2"), 1u);
    EXPECT_EQ(Fakes().mdDestroys, 1);
    EXPECT_EQ(Fakes().mdDeinits, 2);
    EXPECT_EQ(bad.OutputLuma(0), bad.InputLuma(0));
    VoMDBokeh* engine = plugin_->m_pVoMDBokeh;
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->m_hCaptureBokeh, nullptr);
    const AlgoMdbokehLaunchParams zero = {};
    // The engine object stays, but its remembered parameters are wiped together with the handle.
    // Were they kept, the next request would match them and try to reuse an instance that is gone.
    EXPECT_EQ(memcmp(&engine->m_launchParams, &zero, sizeof(zero)), 0);

    Request next(MdCapture(1));
    ASSERT_EQ(Run(next), 0);
    EXPECT_EQ(Fakes().mdLaunches.size(), 2u) << "launched afresh";
    EXPECT_EQ(next.OutputLuma(0), Fakes().mdFill);
}

TEST_F(MdEngineTest, FailedLaunchIsTriedAgainByTheNextRequest) {
    Fakes().mdLaunchResult = -2;
    Request failed(MdCapture(1));
    ASSERT_EQ(Run(failed), 0);
    EXPECT_EQ(log_->count("VOALGO_CaptureInitWhenLaunch err=-2"), 1u);
    // The plugin goes on to process after the failed launch, and the engine refuses for want of an
    // instance, as BadArgumentsAreRefused shows directly.
    EXPECT_EQ(log_->count("ARG ERR"), 1u);
    EXPECT_EQ(failed.OutputLuma(0), failed.InputLuma(0));

    Fakes().mdLaunchResult = 0;
    Request next(MdCapture(1));
    ASSERT_EQ(Run(next), 0);
    // The fake records the failed attempt too, so the second entry is the retry.
    EXPECT_EQ(Fakes().mdLaunches.size(), 2u) << "the same configuration launches again";
    EXPECT_EQ(log_->count("ARG ERR"), 1u);
    EXPECT_EQ(next.OutputLuma(0), Fakes().mdFill);
}

TEST_F(MdEngineTest, EngineOfEarlierMdRequestsIsReleasedByDestroy) {
    Request md(MdCapture(2));
    ASSERT_EQ(Run(md), 0);
    // The extra parentheses keep this from being parsed as the declaration of a function named
    // plain.
    Request plain((Capture()));
    ASSERT_EQ(Run(plain), 0);
    EXPECT_EQ(Fakes().bokehProcs, 1);
    ASSERT_NE(plugin_->m_pVoMDBokeh, nullptr);
    // A request without MD mode neither uses nor frees the engine; only the plugin's destroy
    // brings the live count to 0.
    EXPECT_EQ(Fakes().mdLive, 1);
    DestroyPlugin(plugin_);
    // TearDown destroys a plugin_ that is not null, so the pointer is cleared here to prevent a
    // second destroy.
    plugin_ = nullptr;
    EXPECT_EQ(Fakes().mdLive, 0) << "MDdestroy released the instance";
    EXPECT_EQ(Fakes().depthLive.load(), 0) << "destroy releases the depth instance";
    EXPECT_EQ(Fakes().bokehLive.load(), 0) << "destroy releases the bokeh instance";
    EXPECT_EQ(Device->mutex->Report(), -1) << "the engine's runtime start was matched";
}

TEST_F(MdEngineTest, BadArgumentsAreRefused) {
    VoMDBokeh engine;
    engine.MDinit();
    DevImageBuf image{};
    EXPECT_EQ(engine.InitMDBokeh(nullptr, nullptr, 1, 0), -1);
    EXPECT_EQ(log_->count("error invalid param"), 1u);
    EXPECT_EQ(engine.ProcessMDBokeh(&image, &image, &image, &image, nullptr), -1) << "no instance";
    EXPECT_EQ(engine.ProcessMDBokeh(nullptr, &image, &image, &image, nullptr), -1);
    EXPECT_EQ(log_->count("ARG ERR"), 2u);
    // The fixture writes no file of this name, yet the result is -2 and not the -1 of a missing
    // file: the output pointers are checked before the file is opened. The single "get file err"
    // counted below confirms it.
    EXPECT_EQ(engine.GetPackData(const_cast<char*>("/vendor/etc/camera/x"), nullptr, nullptr), -2);
    EXPECT_EQ(log_->count("pSize1 is null"), 1u);
    void* data = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(engine.GetPackData(const_cast<char*>("/vendor/etc/camera/none"), &data, &size), -1);
    EXPECT_EQ(log_->count("get file err"), 1u);
    // Destroying succeeds even though this engine never launched an instance.
    EXPECT_EQ(engine.MDdestroy(), 0);
}

}  // namespace
}  // namespace capbokeh_test
