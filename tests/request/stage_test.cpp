// The depth and bokeh stages: launch records, reuse and relaunch, failures
// that destroy or retry, the focus point and the values handed on.
#include <string.h>

#include <string>
#include <vector>

#include "request_fixture.h"

using namespace capbokeh_test;

namespace {

// Compares raw bytes, so padding counts too: a record passes only when its whole storage is zero,
// which resetting member by member would not guarantee. A size of 0 gives true.
bool AllZero(const void* record, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(record);
    for (size_t i = 0; i < size; i++) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

}  // namespace

TEST_F(RequestTest, TheDepthLaunchRecordDescribesTheCapture) {
    ASSERT_EQ(ProcessCapture(3), 0);
    // The count is asserted, not merely expected, because the reference below indexes element 0
    // and must not be formed from an empty list.
    ASSERT_EQ(Fakes().depth.launchRecords.size(), 1u);
    const AlgoDepthLaunchParams& r = Fakes().depth.launchRecords[0];
    EXPECT_NE(r.calibData, nullptr);
    EXPECT_EQ(r.calibLength, 4096);
    EXPECT_STREQ(r.jsonPath, "/vendor/etc/camera/dualcam_depth_params_pro.json");
    EXPECT_EQ(r.mainWidth, 640);
    EXPECT_EQ(r.mainHeight, 480);
    EXPECT_EQ(r.auxWidth, 640);
    EXPECT_EQ(r.auxHeight, 480);
    EXPECT_EQ(r.isLiteMode, 0);
    EXPECT_EQ(r.isHotMode, 0);
    EXPECT_EQ(r.isMirroredInput, 0);
    // 640x480 is 4:3, which has scale code 0; TheMainSizeGivesTheScaleCode covers the other codes.
    EXPECT_EQ(r.Scale, 0);
    EXPECT_EQ(r.FovInfo, 1);
    EXPECT_EQ(r.enable, 1);
    EXPECT_EQ(r.mainGenerateModel, 0);
    EXPECT_EQ(r.auxGenerateModel, 0);
    EXPECT_EQ(r.reserved, nullptr);

    ASSERT_EQ(Fakes().bokeh.launchRecords.size(), 1u);
    const AlgoBokehLaunchParams& b = Fakes().bokeh.launchRecords[0];
    EXPECT_STREQ(b.jsonPath, "/vendor/etc/camera/dualcam_bokeh_params_pro.json");
    EXPECT_EQ(b.mainWidth, 640);
    EXPECT_EQ(b.mainHeight, 480);
    EXPECT_EQ(b.zoomRatio, 1);
    EXPECT_EQ(b.reserved0, 0);
    EXPECT_EQ(b.reserved, nullptr);
}

// Separates what is done per configuration from what is done per request: three equal captures
// share one launch of each library, while init, run and deinit are counted three times.
TEST_F(RequestTest, TheSameConfigurationLaunchesOnceAndEachRequestInitsRunsAndDeinits) {
    for (int i = 0; i < 3; i++) ASSERT_EQ(ProcessCapture(3), 0);
    EXPECT_EQ(Fakes().depth.launches, 1);
    EXPECT_EQ(Fakes().bokeh.launches, 1);
    // The loop runs over the addresses of the counters, so one expectation covers both libraries.
    for (const auto* fake : {&Fakes().depth.inits, &Fakes().depth.procs, &Fakes().depth.deinits,
                             &Fakes().bokeh.inits, &Fakes().bokeh.procs, &Fakes().bokeh.deinits}) {
        EXPECT_EQ(*fake, 3);
    }
    EXPECT_EQ(Fakes().depth.destroys + Fakes().bokeh.destroys, 0);
}

// A change of what a launch record holds relaunches; depth and bokeh each see their part.
TEST_F(RequestTest, AChangedLaunchRecordRelaunches) {
    // The launch counts are running totals over the whole table, not counts per row. Rows
    // therefore depend on their order, and a row added in the middle shifts the numbers after it.
    struct Case {
        const char* what;
        int thermalLevel;
        uint32_t fovWord, modelWord;
        uint32_t width, height;
        int depthLaunches, bokehLaunches;
    };
    // Each row is compared with the state the row before left behind. Thermal level 2 turns lite
    // mode on, giving launch 2; level 5 leaves the record as it is; level 0 turns lite mode off
    // again, giving launch 3. Model word 1 changes the generate-model values from 1 to 0, which
    // the bokeh record does not carry, so depth goes to 5 while bokeh stays at 4.
    const Case cases[] = {
        {"unchanged", 0, 0, 0, 640, 480, 1, 1},
        {"thermal level 1 is no lite mode", 1, 0, 0, 640, 480, 1, 1},
        {"lite mode from thermal level 2", 2, 0, 0, 640, 480, 2, 2},
        {"hot mode alone is no launch value", 5, 0, 0, 640, 480, 2, 2},
        {"back to normal", 0, 0, 0, 640, 480, 3, 3},
        {"word 61 at byte 3548", 0, 61, 0, 640, 480, 4, 4},
        {"word 1 at byte 3552 changes only the depth record", 0, 61, 1, 640, 480, 5, 4},
        {"another main size", 0, 61, 1, 640, 360, 6, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CaptureValues values;
        values.thermalLevel = c.thermalLevel;
        values.fovWord = c.fovWord;
        values.modelWord = c.modelWord;
        SetCapture(values, c.width, c.height);
        // The aux size stays at 640x480 in all rows, so the last row's relaunch comes from the
        // main size alone.
        MakeImages(c.width, c.height, 640, 480);
        MakeOutputs(c.width, c.height, 3);
        // A failed request ends the test here, since the running totals of later rows would mean
        // nothing after it.
        ASSERT_EQ(ProcessCapture(3), 0);
        EXPECT_EQ(Fakes().depth.launches, c.depthLaunches);
        EXPECT_EQ(Fakes().bokeh.launches, c.bokehLaunches);
        // Two live instances are one for depth and one for bokeh; a third would be an old instance
        // left behind by a relaunch.
        EXPECT_EQ(Fakes().liveInstances, 2) << "a relaunch destroys the old instance first";
    }
    // Index 1 is the second launch, made by the thermal level 2 row. Hot mode is already 1 in that
    // record, which is why level 5 brings no further launch.
    const AlgoDepthLaunchParams& lite = Fakes().depth.launchRecords[1];
    EXPECT_EQ(lite.isLiteMode, 1);
    EXPECT_EQ(lite.isHotMode, 1);
    EXPECT_EQ(Fakes().bokeh.launchRecords[1].isLiteMode, 1);
    EXPECT_EQ(Fakes().bokeh.launchRecords[1].isHotMode, 1);
    // Index 3 is the fourth bokeh launch, the one made by the word 61 row.
    EXPECT_EQ(Fakes().bokeh.launchRecords[3].zoomRatio, 0) << "word 61";
    EXPECT_EQ(Fakes().depth.launchRecords.back().Scale, 1) << "640x360 is 16:9";
}

TEST_F(RequestTest, HostWordsSetFovInfoAndGenerateModel) {
    struct Case {
        uint32_t fovWord, modelWord;
        int fovInfo, generateModel, zoomRatio;
    };
    // Word 61 clears both the field of view and the zoom ratio; 0 and 60 leave them at 1. The
    // generate models become 1 only for word 61 together with a model word other than 1: 61/0 and
    // 61/2 give 1, while 61/1 and 60/0 give 0.
    const Case cases[] = {
        {61, 1, 0, 0, 0}, {61, 0, 0, 1, 0}, {61, 2, 0, 1, 0}, {0, 1, 1, 0, 1}, {60, 0, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fovWord) + "/" + std::to_string(c.modelWord));
        CaptureValues values;
        values.fovWord = c.fovWord;
        values.modelWord = c.modelWord;
        SetCapture(values, 640, 480);
        ASSERT_EQ(ProcessCapture(3), 0);
        // Neighbouring rows can expect equal records, such as 61/0 and 61/2, and so need no new
        // launch. The plugin's current record is checked instead of the fake's list of launches.
        const AlgoDepthLaunchParams& r = plugin_->m_depthLaunchParams;
        EXPECT_EQ(r.FovInfo, c.fovInfo);
        EXPECT_EQ(r.mainGenerateModel, c.generateModel);
        EXPECT_EQ(r.auxGenerateModel, c.generateModel);
        EXPECT_EQ(plugin_->m_bokehLaunchParams.zoomRatio, c.zoomRatio);
    }
}

// MD mode decides the depth parameter file and field of view; a change relaunches.
TEST_F(RequestTest, MDModeEntersTheDepthLaunchRecord) {
    // InitDepth is called directly here, so the test does the binding itself: the host buffers of
    // the request are matched to device images before the stage can take them.
    voalgo2::ProcessRequestInfo request = Request({0, 1}, 3);
    std::vector<DevImageBuf> mains(1), auxes(1);
    DevImageBuf outputs[3] = {};
    ASSERT_EQ(Device->image->MatchToImage(&request.inputBuffers[0], &mains[0]), 0);
    ASSERT_EQ(Device->image->MatchToImage(&request.inputBuffers[1], &auxes[0]), 0);
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(Device->image->MatchToImage(&request.outputBuffers[i], &outputs[i]), 0);
    }
    const std::vector<camera_metadata*> metadata = {request.inputBuffers[0].pMetadata};
    // The launch counts are running totals. The repeated mode 2 row stays at 3, showing that an
    // unchanged mode reuses the instance. Mode 7 is not a known mode: it logs an error, yet
    // InitDepth still returns 0 and launches with field of view 0.
    const struct {
        int mode;
        int fovInfo;
        const char* json;
        int launches;
    } cases[] = {
        {0, 1, "/vendor/etc/camera/dualcam_depth_params_pro.json", 1},
        {1, 0, "/vendor/etc/camera/dualcam_mdbokeh_params_depth.json", 2},
        {2, 3, "/vendor/etc/camera/dualcam_mdbokeh_params_depth.json", 3},
        {2, 3, "/vendor/etc/camera/dualcam_mdbokeh_params_depth.json", 3},
        {3, 2, "/vendor/etc/camera/dualcam_mdbokeh_params_depth.json", 4},
        {7, 0, "/vendor/etc/camera/dualcam_mdbokeh_params_depth.json", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        log_->clear();
        // Written straight into the plugin, so the mode under test reaches the launch record
        // without depending on how a request would set it.
        plugin_->m_MDMode = c.mode;
        ASSERT_EQ(plugin_->InitDepth(mains, auxes, &outputs[0], &outputs[1], &outputs[2], metadata),
                  0);
        EXPECT_EQ(plugin_->m_depthLaunchParams.FovInfo, c.fovInfo);
        EXPECT_STREQ(plugin_->m_depthLaunchParams.jsonPath, c.json);
        EXPECT_EQ(Fakes().depth.launches, c.launches);
        const std::vector<std::string> errors =
            c.mode == 7 ? std::vector<std::string>{"set depthlaunchParams.FovInfo error. m_MDMode = 7"}
                        : std::vector<std::string>{};
        EXPECT_EQ(Errors(), errors);
    }
    // Puts the plugin back to mode 0, so nothing that runs after the loop sees the last row's
    // unknown mode.
    plugin_->m_MDMode = 0;
}

TEST_F(RequestTest, TheDepthLaunchLineNamesTheConfiguration) {
    // The expected lines are info lines. The scope must be a named local: an unnamed temporary
    // would end at the semicolon, before the request runs.
    LogLevelScope info(DEV_LOG_INFO);
    ASSERT_EQ(ProcessCapture(3), 0);
    EXPECT_TRUE(log_->contains(
        "INIT INFO M(640x480) A(640x480) zoomRatio=1 mainGenerateModel=0 Scale=0 isHotMode=0 "
        "isMirroredInput=0 isFrontCamera=0 jsonPath=/vendor/etc/camera/dualcam_depth_params_pro.json"));
    EXPECT_TRUE(log_->contains("INIT INFO INIT M(640x480) zoomRatio=1 Scale=0 isHotMode=0 "
                               "isFrontCamera=0 jsonPath=/vendor/etc/camera/"
                               "dualcam_bokeh_params_pro.json"));
    EXPECT_TRUE(log_->contains("INIT INFO BlurLevel 6 ISO=100"));
    EXPECT_TRUE(log_->contains(
        "INIT INFO BlurLevel 6 rotateAngle 0 TOF=0 ISO=100 Tp=(0,0) focusDistCm=0"));
}

// A failed launch forgets its configuration: the next request tries again.
TEST_F(RequestTest, AFailedLaunchIsRetriedByTheNextRequest) {
    // The depth flag picks which library's launch fails. The errors are the full list in the order
    // logged, so an additional message fails the row as well.
    struct Case {
        const char* what;
        bool depth;
        int result;
        bool noHandle;
        std::vector<std::string> errors;
    };
    // A depth error code travels unchanged to the end: -6 from the launch is -6 at the copy. A
    // launch that reports 0 but leaves no handle counts as a failure and becomes -1. A bokeh
    // launch error of -2 is reduced to -1 by the time LibProcess reports it.
    const Case cases[] = {
        {"depth launch error", true, -6, false,
         {"VoalgoCaptureDepthLaunch err=-6", "InitBokeh err -6", "ProcessBuffer MEMCOPY =-6"}},
        {"depth launch without a handle", true, 0, true,
         {"m_hCaptureDepth err=(nil)", "InitBokeh err -1", "ProcessBuffer MEMCOPY =-1"}},
        {"bokeh launch error", false, -2, false,
         {"VoalgoCaptureBokehLaunch err=-2", "ARG ERR", "LibProcess err -1",
          "ProcessBuffer MEMCOPY =-1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetFakes();
        // A new plugin per row has no kept launch record, so the first request is forced to launch
        // and meets the prepared failure.
        plugin_->destroy();
        delete plugin_;
        StartPlugin(true);
        if (c.depth) {
            Fakes().depth.launchResult = c.result;
            Fakes().depth.launchLeavesNoHandle = c.noHandle;
        } else {
            Fakes().bokeh.launchResult = c.result;
        }
        log_->clear();
        // The request still returns 0 after a failed launch, because the main picture is copied to
        // the output in place of the bokeh result. The luma comparison below confirms that copy.
        ASSERT_EQ(ProcessCapture(3), 0);
        EXPECT_EQ(Errors(), c.errors);
        EXPECT_TRUE(LumaEquals(outputs_[0], mains_[0]));
        // The depth record is required to be zero only in the depth rows. When the bokeh launch
        // fails, depth has already launched and may keep its record. The bokeh record must be zero
        // in all rows.
        EXPECT_TRUE(AllZero(&plugin_->m_depthLaunchParams, sizeof(AlgoDepthLaunchParams)) ||
                    !c.depth);
        EXPECT_TRUE(AllZero(&plugin_->m_bokehLaunchParams, sizeof(AlgoBokehLaunchParams)));

        Fakes().depth.launchResult = Fakes().bokeh.launchResult = 0;
        Fakes().depth.launchLeavesNoHandle = false;
        log_->clear();
        ASSERT_EQ(ProcessCapture(3), 0);
        EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
        // The failed attempt counts as a launch too, so a single retry makes 2.
        EXPECT_EQ(c.depth ? Fakes().depth.launches : Fakes().bokeh.launches, 2);
        // All 640 x 480 = 307200 luma bytes carry the value the bokeh fake writes, so the picture
        // comes from the stage and not from the fallback copy.
        EXPECT_EQ(LumaCount(outputs_[0], Fakes().bokeh.outputByte), size_t(640) * 480);
    }
}

TEST_F(RequestTest, ADepthLibraryFailureDropsTheInstanceAndTheNextRequestRelaunches) {
    struct Case {
        const char* what;
        int procResult;
        bool initClearsHandle;
        std::vector<std::string> errors;
        int destroys;
    };
    const Case cases[] = {
        {"run fails", -1, false,
         {"Depth VoalgoCaptureDepthProc failed=-1", "Bokeh ProcessDepth failed=-1",
          "ProcessBuffer MEMCOPY =-1"},
         1},
        // The library lost its instance: nothing to destroy, but the next request launches.
        {"init drops the handle", 0, true,
         {"VoalgoCaptureDepthInit ERR (nil)", "Bokeh ProcessDepth failed=-1",
          "ProcessBuffer MEMCOPY =-1"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A good request comes first so that a launched instance exists when the failure strikes;
        // the failure must then undo a launch that had worked.
        ASSERT_EQ(ProcessCapture(3), 0);
        // The fakes are not reset between rows, so the counters keep growing and are compared as
        // differences from here.
        const int launches = Fakes().depth.launches;
        const int destroys = Fakes().depth.destroys;
        Fakes().depth.procResult = c.procResult;
        Fakes().depth.initClearsHandle = c.initClearsHandle;
        log_->clear();
        ASSERT_EQ(ProcessCapture(3), 0);
        EXPECT_EQ(Errors(), c.errors);
        EXPECT_EQ(Fakes().depth.destroys - destroys, c.destroys);
        // The handle and the record have to go together: a record left in place would make the
        // next request look like an unchanged configuration, with no instance to run.
        EXPECT_EQ(plugin_->m_hCaptureDepth, nullptr);
        EXPECT_TRUE(AllZero(&plugin_->m_depthLaunchParams, sizeof(AlgoDepthLaunchParams)));

        Fakes().depth.procResult = 0;
        Fakes().depth.initClearsHandle = false;
        log_->clear();
        ASSERT_EQ(ProcessCapture(3), 0);
        EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
        EXPECT_EQ(Fakes().depth.launches, launches + 1);
    }
}

// The depth data must fit behind the header in height x stride bytes.
TEST_F(RequestTest, TheDepthSizeIsBoundedByTheDepthOutput) {
    // The header takes the first 152 bytes of the output. With 480 lines of 1280 bytes, for
    // instance, 614400 - 152 = 614248 bytes would remain. Widening the first factor keeps the
    // product in 64 bits.
    const int64_t room = int64_t(outputs_[2].height()) * outputs_[2].stride() - 152;
    const struct {
        // The limit itself fits and one byte more does not. The row of size 1 follows a refused
        // one, so it also shows that a refusal does not spoil the next request. A negative size
        // must be refused, not accepted for being below the limit.
        int64_t size;
        bool fits;
    } cases[] = {{room, true}, {room + 1, false}, {1, true}, {-1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        Fakes().depth.depthSize = int32_t(c.size);
        log_->clear();
        ASSERT_EQ(ProcessCapture(3), 0);
        if (c.fits) {
            EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
            uint32_t stored;
            // The size is stored in the last four header bytes, 148 to 151, directly before the
            // depth data. Copying it out avoids reading a byte buffer through an integer pointer.
            memcpy(&stored, outputs_[2].plane(0) + 148, sizeof(stored));
            EXPECT_EQ(int64_t(stored), c.size);
            ASSERT_FALSE(Fakes().bokeh.effectRecords.empty());
            EXPECT_EQ(Fakes().bokeh.effectRecords.back().depthSize, int32_t(c.size));
        } else {
            EXPECT_EQ(Errors(), (std::vector<std::string>{
                                    "depthDataSize err =" + std::to_string(int32_t(c.size)),
                                    "Bokeh ProcessDepth failed=-1", "ProcessBuffer MEMCOPY =-1"}));
        }
    }
}

// Unless autofocus scans or is locked, a face's centre is the point the libraries get.
TEST_F(RequestTest, TheFocusPointRuleOnA4000x3000Capture) {
    MakeImages(4000, 3000, 640, 480);
    MakeOutputs(4000, 3000, 3);
    struct Case {
        const char* what;
        int afState;
        bool face;
        int x, y;
        bool logged;
    };
    // The face rectangle 100,200 with size 300x400 has its centre at 100 + 150 = 250 and 200 + 200
    // = 400. The focus region 1000,1000 with size 200x200 gives 1100,1100. Only the first row may
    // swap one for the other.
    const Case cases[] = {
        {"AF inactive with a face", 2, true, 250, 400, true},
        {"AF scanning keeps the focus point", 3, true, 1100, 1100, false},
        {"AF locked keeps the focus point", 4, true, 1100, 1100, false},
        {"no face keeps the focus point", 2, false, 1100, 1100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the records of the row before, so that the size checks of 1 and index 0 below
        // refer to this row's request.
        ResetFakes();
        CaptureValues values;
        values.afState = c.afState;
        values.focusRegion = true;
        values.focus = {1000, 1000, 200, 200};
        if (c.face) values.faces = {{100, 200, 300, 400}};
        SetCapture(values, 4000, 3000);
        LogLevelScope info(DEV_LOG_INFO);
        log_->clear();
        ASSERT_EQ(ProcessCapture(3), 0);
        ASSERT_EQ(Fakes().depth.initRecords.size(), 1u);
        EXPECT_EQ(Fakes().depth.initRecords[0].focusX, c.x);
        EXPECT_EQ(Fakes().depth.initRecords[0].focusY, c.y);
        ASSERT_EQ(Fakes().bokeh.initRecords.size(), 1u);
        EXPECT_EQ(Fakes().bokeh.initRecords[0].focusX, c.x);
        EXPECT_EQ(Fakes().bokeh.initRecords[0].focusY, c.y);
        const std::string depthLine = "focusTP(1100, 1100), faceTP (" + std::to_string(c.x) +
                                      ", " + std::to_string(c.y) + "), afState " +
                                      std::to_string(c.afState);
        const std::string bokehLine = "tp (" + std::to_string(c.x) + ", " + std::to_string(c.y) +
                                      "), afState " + std::to_string(c.afState);
        // The lines appear only when the face centre replaces the focus point, so the other rows
        // require a count of 0 and not just different numbers.
        EXPECT_EQ(log_->count(depthLine), c.logged ? 1u : 0u);
        EXPECT_EQ(log_->count(bokehLine), c.logged ? 1u : 0u);
        // The header keeps the focus point as read.
        uint32_t header[2];
        // The header holds x at byte 8 and y at byte 12. They stay 1100 even in the row where both
        // libraries were given 250,400.
        memcpy(header, outputs_[2].plane(0) + 8, sizeof(header));
        EXPECT_EQ(header[0], 1100u);
        EXPECT_EQ(header[1], 1100u);
        // The face rectangle reaches the depth library even when autofocus scans or is locked:
        // those states hold back the face as focus point, not the face itself.
        if (c.face) {
            const AlgoMultiCams::VoFaceRect& face = Fakes().depth.initRecords[0].faceRect;
            EXPECT_EQ(face.left, 100);
            EXPECT_EQ(face.top, 200);
            EXPECT_EQ(face.width, 300);
            EXPECT_EQ(face.height, 400);
        }
    }
}

TEST_F(RequestTest, TheAppliedFNumberGivesTheBlurLevel) {
    // The F-number is matched, not rounded to a neighbour: 1.9 lies between 1.8 (level 5) and 2.2
    // (level 7) but gives 11. The unmatched values 1.9 and 0.0 share the level of 3.5.
    const struct {
        const char* fNumber;
        int level;
    } cases[] = {{"1.0", 0}, {"1.8", 5}, {"2.2", 7}, {"3.5", 11}, {"16.0", 24},
                 {"1.9", 11}, {"0.0", 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fNumber);
        ResetFakes();
        CaptureValues values;
        values.fNumber = c.fNumber;
        SetCapture(values, 640, 480);
        ASSERT_EQ(ProcessCapture(3), 0);
        ASSERT_EQ(Fakes().depth.initRecords.size(), 1u);
        EXPECT_EQ(Fakes().depth.initRecords[0].blurLevel, c.level);
        EXPECT_EQ(Fakes().bokeh.initRecords[0].blurLevel, c.level);
        uint32_t level;
        memcpy(&level, outputs_[2].plane(0) + 16, sizeof(level));
        EXPECT_EQ(int(level), c.level);
        // The closing space makes the number match as a whole; without it, a search for level 2
        // would also be met by level 24.
        EXPECT_NE(summaries_.back().text.find(" blurLevel:" + std::to_string(c.level) + " "),
                  std::string::npos);
    }
}

TEST_F(RequestTest, TheMainSizeGivesTheScaleCode) {
    // 4:3 gives 0, 16:9 gives 1 and other shapes give 2. For example 4000 x 9 = 2250 x 16 is code
    // 1, while 4000x1800 and the square 640x640 fall to 2. 1440x1080 shows that the ratio counts,
    // not the size.
    const struct {
        uint32_t width, height;
        int scale;
    } cases[] = {{4000, 3000, 0}, {4000, 2250, 1}, {4000, 1800, 2}, {1440, 1080, 0}, {640, 640, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        SetCapture(CaptureValues(), c.width, c.height);
        MakeImages(c.width, c.height, 320, 240);
        MakeOutputs(c.width, c.height, 1);
        ASSERT_EQ(ProcessCapture(1), 0);
        EXPECT_EQ(plugin_->m_depthLaunchParams.Scale, c.scale);
        EXPECT_EQ(plugin_->m_bokehLaunchParams.Scale, c.scale);
    }
}

// Records point at the host's planes; NV12, NV21 and Y16 map to the libraries' codes.
TEST_F(RequestTest, LibraryImagesPointAtTheBuffersWithTheirFormatCodes) {
    ASSERT_EQ(ProcessCapture(3), 0);
    // Using at() makes a missing record throw, which fails the test, instead of reading past the
    // end of the list.
    const AlgoMultiCams::VoImage& main = Fakes().depth.mainImages.at(0).record;
    EXPECT_EQ(main.format, 2000u);
    EXPECT_EQ(main.width, 640u);
    EXPECT_EQ(main.height, 480u);
    EXPECT_EQ(main.planeCount, 2u);
    EXPECT_EQ(main.stride[0], mains_[0].stride());
    // Both planes share one stride: a line of interleaved chroma is as many bytes long as a line
    // of luma.
    EXPECT_EQ(main.stride[1], mains_[0].stride());
    EXPECT_EQ(main.sliceHeight[0], mains_[0].sliceHeight());
    EXPECT_EQ(main.plane[0], mains_[0].plane(0));
    EXPECT_EQ(main.plane[1], mains_[0].plane(1));
    EXPECT_EQ(Fakes().depth.auxImages.at(0).record.plane[0], auxes_[0].plane(0));
    const AlgoMultiCams::VoImage& depth = Fakes().depth.depthImages.at(0).record;
    EXPECT_EQ(depth.format, 1000u);
    EXPECT_EQ(depth.plane[0], outputs_[2].plane(0) + 152) << "room for the depth header";
    const AlgoBokehEffectParams& effect = Fakes().bokeh.effectRecords.at(0);
    EXPECT_EQ(effect.depthSize, Fakes().depth.depthSize);
    // The bokeh library reads the depth data at the very address where the depth library wrote it,
    // behind the header, so both stages must apply the same offset of 152.
    EXPECT_EQ(Fakes().bokeh.depthImages.at(0).record.plane[0], outputs_[2].plane(0) + 152);
    EXPECT_EQ(Fakes().bokeh.sourceImages.at(0).record.plane[0], mains_[0].plane(0));
    EXPECT_EQ(Fakes().bokeh.outputImages.at(0).record.plane[0], outputs_[0].plane(0));
    EXPECT_EQ(Fakes().bokeh.outputImages.at(0).record.format, 2000u);

    ResetFakes();
    // NV21 has the layout of NV12 with the two chroma bytes swapped, so the format code is what
    // tells the libraries apart which order they get.
    mains_[0] = capbokeh::HostImage(capbokeh::kFormatNV21, 640, 480);
    ASSERT_EQ(ProcessCapture(3), 0);
    EXPECT_EQ(Fakes().depth.mainImages.at(0).record.format, 2001u);
    EXPECT_EQ(Fakes().bokeh.sourceImages.at(0).record.format, 2001u);
}

TEST_F(RequestTest, AnImageFormatTheLibrariesCannotTakeIsRefused) {
    voalgo2::ProcessRequestInfo request = Request({0, 1}, 3);
    // RAWPLAIN16 over the NV12 buffer's lines: bound, but no library takes it.
    request.inputBuffers[0].format = 32;
    // RAWPLAIN16 takes two bytes per pixel, so 320 pixels fill the same 640 bytes per line that
    // the NV12 luma had.
    request.inputBuffers[0].width /= 2;
    ASSERT_EQ(Process(request), 0);
    const std::vector<std::string> errors = Errors();
    // Only the first three errors are fixed, in order from the cause outwards; later messages may
    // follow without failing the test.
    ASSERT_GE(errors.size(), 3u);
    EXPECT_EQ(errors[0], " format[32] is not supported!");
    EXPECT_EQ(errors[1], "PrepareToVoImage=-1");
    EXPECT_EQ(errors[2], "Bokeh ProcessDepth failed=-1");
    EXPECT_EQ(Fakes().depth.procs, 0);
}

// The launch record states 4096 bytes of calibration; a shorter file is not handed on.
TEST_F(RequestTest, ACalibrationFileShorterThanItsStatedLengthIsNotHandedOn) {
    // The old plugin is ended before the short file is written, so the plugin started afterwards
    // cannot be using calibration data loaded earlier.
    plugin_->destroy();
    delete plugin_;
    plugin_ = nullptr;
    sysroot_->write("/data/vendor/camera/com.talvex.dcal.wu.data", std::string(100, '\0'));
    StartPlugin(true);
    // Clearing the log after the start means that the size error checked below must come from the
    // request itself.
    log_->clear();
    ASSERT_EQ(ProcessCapture(3), 0);
    // The launch has to be refused outright: the record would state 4096 bytes for a buffer filled
    // from 100, and the library would have no way to notice.
    EXPECT_EQ(Fakes().depth.launches, 0);
    const std::vector<std::string> errors = Errors();
    ASSERT_GE(errors.size(), 2u);
    EXPECT_EQ(errors[0], "mCalibrationWU size err 100");
    EXPECT_EQ(errors[1], "InitBokeh err -1");
}
