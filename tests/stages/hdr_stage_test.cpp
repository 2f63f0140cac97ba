// The HDR stage seen from the host: which requests fuse, the records the HDR
// library receives, and what the main output holds after each outcome.
#include <string.h>

#include "stage_fixture.h"

namespace capbokeh_test {
namespace {

class HdrStageTest : public StageTest {
  protected:
    // The argument counts main pictures. The aux picture comes on top, so HdrCapture(2) gives the
    // stage three inputs.
    Capture HdrCapture(int mains) {
        Capture c;
        c.mains = mains;
        c.hdrEnabled = 1;
        return c;
    }
};

TEST_F(HdrStageTest, ThreeMainsAndAnAuxFuseTheMainsInOrder) {
    Capture c = HdrCapture(3);
    c.stylization = 4;
    Request request(c);
    ASSERT_EQ(Run(request), 0);

    ASSERT_EQ(Fakes().hdrProcesses.size(), 1u);
    const HdrCall& call = Fakes().hdrProcesses[0];
    EXPECT_EQ(call.frames.count, 3);
    // The expected values follow from the capture's exposure steps. A step of 0, for example, must
    // give a gain of 1.5, a sensitivity of 100 and an exposure time of 10000000 + 10 * 1000 =
    // 10010000.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(call.frames.frame[i].format, 0x801u) << i;
        EXPECT_EQ(call.frames.frame[i].width, c.width) << i;
        EXPECT_EQ(call.frames.frame[i].pitch[0], c.width) << i;
        EXPECT_EQ(call.frames.frame[i].plane[0], request.inputPixels[i].data()) << i;
        EXPECT_EQ(call.exposure.expValue[i], c.ev[i]) << i;
        EXPECT_FLOAT_EQ(call.exposure.linearGain[i], 1.5f + c.ev[i]) << i;
        EXPECT_FLOAT_EQ(call.exposure.aecSensitivity[i], 100.0f + c.ev[i]) << i;
        EXPECT_EQ(call.exposure.exposureTime[i], 10000000 + (c.ev[i] + 10) * 1000) << i;
    }
    // The fake copies the whole record, so the slot behind the last used one is visible too and
    // must hold 0.
    EXPECT_EQ(call.exposure.expValue[3], 0) << "only three frames are described";
    EXPECT_EQ(call.output.plane[0], request.outputPixels[1].data()) << "fused into the aux output";
    // Tuning overwritten after the defaults were fetched.
    EXPECT_EQ(call.tuning.exposureSpread, 20);
    // The fake's defaults are 25, 0, 5 and 50. The spread of 20 is not among them, so it must have
    // been written by the stage after the fetch.
    EXPECT_EQ(call.tuning.deghost, 0);
    EXPECT_EQ(call.tuning.detail, 5);
    EXPECT_EQ(call.tuning.saturation, 50);
    // The exposure block's parameter record as its constructor leaves it.
    const uint8_t* params = reinterpret_cast<const uint8_t*>(&call.block.algoParams);
    // These words hold the integer -1, with every bit set. The next loop looks for the float -1.0,
    // which has a different bit pattern, so the two groups cannot share one check. memcpy reads
    // them without alignment or aliasing trouble.
    for (int offset : {32, 36, 40, 92}) {
        int32_t word;
        memcpy(&word, params + offset, 4);
        EXPECT_EQ(word, -1) << offset;
    }
    for (int offset : {80, 84, 88, 96, 100, 104, 108}) {
        float value;
        memcpy(&value, params + offset, 4);
        EXPECT_EQ(value, -1.0f) << offset;
    }
    EXPECT_EQ(params[0], 0);
    EXPECT_EQ(params[112], 0);
    // The metadata is read by byte offset, so a change in the record's layout shows here even if
    // the field names stay the same.
    const uint8_t* meta = reinterpret_cast<const uint8_t*>(&call.metaData);
    EXPECT_EQ(meta[0], 0);
    EXPECT_EQ(meta[1], 10);
    EXPECT_EQ(meta[2], 3);
    int32_t stylization;
    // The 4 set in the capture above must arrive as a 32-bit integer at offset 168.
    memcpy(&stylization, meta + 168, 4);
    EXPECT_EQ(stylization, 4);
    EXPECT_TRUE(call.progressGiven);
    EXPECT_EQ(call.user, plugin_) << "the callback gets the plugin object";
    // The fake calls the progress callback once from inside Process. An answer of 0 lets the
    // fusion go on.
    EXPECT_EQ(call.progressAnswer, 0);
    // One Init is paired with one Uninit, so the instance does not outlive the request.
    EXPECT_EQ(Fakes().hdrInits, 1);
    EXPECT_EQ(Fakes().hdrUninits, 1);

    // The blur starts from the fused picture, which stays in the aux output.
    EXPECT_EQ(request.OutputLuma(1), Fakes().hdrFill);
    EXPECT_EQ(request.OutputLuma(0), Fakes().bokehFill);
    ASSERT_EQ(summaries_.size(), 1u);
    EXPECT_EQ(SummaryField(summaries_[0], "hdrEnabled"), "1");
    EXPECT_EQ(SummaryField(summaries_[0], "ret"), "0");
}

TEST_F(HdrStageTest, RotationGivesQuarterTurnsInTheMetaData) {
    // The expected value is the angle divided by 90, so 270 degrees gives 3.
    const std::pair<int, int> cases[] = {{0, 0}, {90, 1}, {180, 2}, {270, 3}};
    for (const auto& rotation : cases) {
        // Without the reset the records of earlier angles would stay in the list, and both the
        // size check and index 0 would refer to the wrong run.
        Fakes().Reset();
        Capture c = HdrCapture(3);
        c.rotation = rotation.first;
        Request request(c);
        ASSERT_EQ(Run(request), 0);
        ASSERT_EQ(Fakes().hdrProcesses.size(), 1u) << rotation.first;
        EXPECT_EQ(Fakes().hdrProcesses[0].metaData.rotation, rotation.second) << rotation.first;
    }
}

TEST_F(HdrStageTest, FaceListOfTheFirstMainReachesTheLibrary) {
    Capture c = HdrCapture(3);
    // The picture is enlarged from the 64 x 48 default so that the face at left 100 and top 200,
    // 50 by 60 in size, lies inside it.
    c.width = 640;
    c.height = 480;
    c.face = true;
    c.faceRect = {100, 200, 50, 60};
    Request request(c);
    ASSERT_EQ(Run(request), 0);
    ASSERT_EQ(Fakes().hdrProcesses.size(), 1u);
    const _tag_VOAI_HDR_FACEINFO& faces = Fakes().hdrProcesses[0].metaData.faceInfo;
    ASSERT_EQ(faces.count, 1);
    // The position must arrive unscaled, in the coordinates the capture was given.
    EXPECT_EQ(faces.face[0].left, 100);
    EXPECT_EQ(faces.face[0].top, 200);
}

TEST_F(HdrStageTest, TwoMainsAndAnAuxSwitchNothingOffButHdrRefusesThem) {
    Request request(HdrCapture(2));
    ASSERT_EQ(Run(request), 0);
    // The message about switching HDR off must be absent: the request enters the HDR stage with
    // HDR still on, and the stage itself refuses it.
    EXPECT_EQ(log_->count("HDR is enabled, but main input num is 2"), 0u);
    // Two mains and the aux make the 3 in this message. The status of -1 then travels through the
    // two messages below into the summary, while processRequest still returns 0.
    EXPECT_EQ(log_->count("input_num ERR =3"), 1u);
    EXPECT_EQ(log_->count("Bokeh ProcessHdr failed=-1"), 1u);
    EXPECT_EQ(log_->count("ProcessBuffer MEMCOPY =-1"), 1u);
    EXPECT_EQ(Fakes().hdrInits, 0) << "refused before the library";
    EXPECT_EQ(request.OutputLuma(0), request.InputLuma(0)) << "the first main image as fallback";
    ASSERT_EQ(summaries_.size(), 1u);
    EXPECT_EQ(SummaryField(summaries_[0], "costTime"), "0");
    EXPECT_EQ(SummaryField(summaries_[0], "ret"), "-1");
}

TEST_F(HdrStageTest, OneMainSwitchesHdrOffAndTheRequestGoesOn) {
    Request request(HdrCapture(1));
    ASSERT_EQ(Run(request), 0);
    EXPECT_EQ(log_->count("HDR is enabled, but main input num is 1"), 1u);
    EXPECT_TRUE(Fakes().hdrProcesses.empty());
    // The plugin clears its own flag for this request, so the summary reports HDR as 0 and the
    // blur runs on the single main image.
    EXPECT_EQ(plugin_->m_hdrEnabled, 0);
    EXPECT_EQ(request.OutputLuma(0), Fakes().bokehFill);
    EXPECT_EQ(request.OutputLuma(1), request.InputLuma(0)) << "three outputs: aux gets main 0";
    ASSERT_EQ(summaries_.size(), 1u);
    EXPECT_EQ(SummaryField(summaries_[0], "hdrEnabled"), "0");
    EXPECT_EQ(SummaryField(summaries_[0], "ret"), "0");
}

TEST_F(HdrStageTest, FrameDifferenceIsAWarningAndNoFailure) {
    // The fake fills the output only for a result of 0, so with -999 it leaves the aux output as
    // it was.
    Fakes().hdrProcessResult = -999;
    Request request(HdrCapture(3));
    // The marker differs from the input's luma, so a copy of the first main image over the aux
    // output would show.
    request.outputPixels[1][0] = 0x33;  // what the library left there
    ASSERT_EQ(Run(request), 0);
    const LogLine warning = log_->find(
        "TVX_HDRBOKEH_Process -999 the frame difference is large and the process is "
        "abandoned");
    // 5 is Android's log priority for warnings.
    EXPECT_EQ(warning.priority, 5) << "warning";
    // The instance is still released, as the count of 1 below shows, but on this path no Uninit
    // line is logged. The failures in the next test do log one.
    EXPECT_EQ(log_->countContaining("TVX_HDRBOKEH_Uninit"), 0u);
    EXPECT_EQ(request.OutputLuma(1), 0x33) << "no copy of the first main image";
    EXPECT_EQ(Fakes().hdrUninits, 1);
    ASSERT_EQ(summaries_.size(), 1u);
    EXPECT_EQ(SummaryField(summaries_[0], "ret"), "0");
}

// One row of the failure table. The three results are fed to the fake; the message, the status and
// the two counts are what the run must produce.
struct HdrFailure {
    const char* name;
    int initResult, defaultParamResult, processResult;
    const char* message;
    int status;
    // How many calls reach the fake's Process. Only the last row gets that far, since a failed
    // Init or default fetch ends the stage earlier.
    int processes;
    int uninits;
};

TEST_F(HdrStageTest, FailuresCopyTheFirstMainAndReleaseTheInstance) {
    // A failed Init leaves no instance, so that row expects 0 Uninit calls. Once Init has
    // succeeded, a failure in either later step must still release the instance once.
    const HdrFailure cases[] = {
        {"init", -4, 0, 0, "TVX_HDRBOKEH_Init=-4", -4, 0, 0},
        {"default param", 0, -2, 0, "TVX_HDRBOKEH_GetDefaultParam=-2", -2, 0, 1},
        {"process", 0, 0, -3, "TVX_HDRBOKEH_Process=-3", -3, 1, 1},
    };
    for (const HdrFailure& f : cases) {
        // Reset has to come before the results are set, because it puts them back to 0. The log
        // and the summaries are cleared as well, so the counts below belong to one row.
        Fakes().Reset();
        log_->clear();
        summaries_.clear();
        Fakes().hdrInitResult = f.initResult;
        Fakes().hdrDefaultParamResult = f.defaultParamResult;
        Fakes().hdrProcessResult = f.processResult;
        Request request(HdrCapture(3));
        ASSERT_EQ(Run(request), 0) << f.name;
        EXPECT_EQ(log_->count(f.message), 1u) << f.name;
        EXPECT_EQ(static_cast<int>(Fakes().hdrProcesses.size()), f.processes) << f.name;
        EXPECT_EQ(Fakes().hdrUninits, f.uninits) << f.name;
        if (f.uninits > 0) {
            EXPECT_EQ(log_->count("TVX_HDRBOKEH_Uninit=0"), 1u) << f.name;
        }
        // Unlike the -999 case, a real failure overwrites the aux output with the first main
        // image.
        EXPECT_EQ(request.OutputLuma(1), request.InputLuma(0)) << f.name << ": aux gets main 0";
        EXPECT_EQ(request.OutputLuma(0), request.InputLuma(0)) << f.name << ": fallback";
        EXPECT_EQ(log_->count("Bokeh ProcessHdr failed=" + std::to_string(f.status)), 1u) << f.name;
        ASSERT_EQ(summaries_.size(), 1u);
        EXPECT_EQ(SummaryField(summaries_[0], "ret"), std::to_string(f.status)) << f.name;
    }
}

TEST_F(HdrStageTest, CallbackCancelsOnlyWhenAskedTo) {
    // The callback is static and finds the plugin through its user pointer. A null pointer means
    // there is no cancel flag to read, and the answer is 0.
    EXPECT_EQ(voalgo2::VoDualCamBokehPlugin::ProcessHdrCb(50, 0, nullptr), 0);
    EXPECT_EQ(voalgo2::VoDualCamBokehPlugin::ProcessHdrCb(50, 0, plugin_), 0);
    plugin_->m_hdrCancel = 1;
    // With the flag set the answer becomes 6, which tells the library to stop, and the
    // cancellation is logged.
    EXPECT_EQ(voalgo2::VoDualCamBokehPlugin::ProcessHdrCb(50, 0, plugin_), 6);
    EXPECT_EQ(log_->count("MERR_USER_CANCEL"), 1u);
    plugin_->m_hdrCancel = 0;
}

}  // namespace
}  // namespace capbokeh_test
