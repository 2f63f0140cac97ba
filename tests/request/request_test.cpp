// The request path as a host drives it: inputs by port, outputs by count,
// the fallback and the summary handed back.
#include <string.h>

#include <string>
#include <vector>

#include "request_fixture.h"

using namespace capbokeh_test;

namespace {

// The count is the number of requests handled before this one, so the first summary of a plugin
// says 0. The string stops just before the measured time.
std::string SummaryPrefix(int count, int blurLevel) {
    return "voDualBokeh:{processCount:" + std::to_string(count) +
           " blurLevel:" + std::to_string(blurLevel) +
           " beautyEnabled:0 hdrEnabled:0 seBokeh:0 liteMode:0 mdMode:0 fallback:0 costTime:";
}

// The cost time is measured; everything around it is fixed.
void ExpectSummary(const std::string& text, int count, int blurLevel, int ret) {
    const std::string prefix = SummaryPrefix(count, blurLevel);
    const std::string suffix = " ret:" + std::to_string(ret) + "}";
    ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
    // Sizes are unsigned, so a text shorter than prefix and suffix together would make the
    // subtractions below wrap round.
    ASSERT_GE(text.size(), prefix.size() + suffix.size()) << text;
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix) << text;
    const std::string cost = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    // Checked on its own because find_first_not_of also returns npos for an empty string. For a
    // text ending in "costTime:12 ret:0}" the part left over is "12".
    EXPECT_FALSE(cost.empty());
    EXPECT_EQ(cost.find_first_not_of("0123456789"), std::string::npos) << text;
}

// Copies the bytes out, so the offset need not be aligned for a 32-bit read.
uint32_t Word(const capbokeh::HostImage& image, size_t offset) {
    uint32_t word;
    memcpy(&word, image.plane(0) + offset, sizeof(word));
    return word;
}

}  // namespace

TEST_F(RequestTest, ThreeOutputsGetTheBlurTheFirstMainAndTheDepthMap) {
    ASSERT_EQ(ProcessCapture(3), 0);
    const capbokeh::HostImage& main = outputs_[0];
    // All 307200 luma bytes must hold the fake's value, so a single pixel left from a copy fails
    // the test.
    EXPECT_EQ(LumaCount(main, Fakes().bokeh.outputByte), size_t(640) * 480);
    EXPECT_TRUE(LumaEquals(outputs_[1], mains_[0])) << "the aux output carries the first main";

    const capbokeh::HostImage& depth = outputs_[2];
    // The header checked here takes 152 bytes, the value of the word at 4. The word at 148 holds
    // the depth size the fake reported, and the data follows directly at 152. The bytes from 20 up
    // to 148 are 128 in number, the value of the first word, and stay zero.
    EXPECT_EQ(Word(depth, 0), 128u);
    EXPECT_EQ(Word(depth, 4), 152u);
    EXPECT_EQ(Word(depth, 16), 6u) << "blur level of f/2.0";
    EXPECT_EQ(Word(depth, 148), 4096u);
    for (size_t i = 20; i < 148; i++) ASSERT_EQ(depth.plane(0)[i], 0) << i;
    EXPECT_EQ(depth.plane(0)[152], Fakes().depth.depthByte);

    EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
    ASSERT_EQ(summaries_.size(), 1u);
    EXPECT_EQ(summaries_[0].frameNum, frameNum_);
    EXPECT_EQ(summaries_[0].timeStamp, 123456789ull);
    ExpectSummary(summaries_[0].text, 0, 6, 0);
}

TEST_F(RequestTest, OutputLinesDescribeEachBoundBuffer) {
    // The lines checked here are below the default level, so the scope has to be open before the
    // request runs.
    LogLevelScope info(DEV_LOG_INFO);
    ASSERT_EQ(ProcessCapture(3), 0);
    EXPECT_TRUE(log_->contains("output main width: 640, height: 480, stride: 640, scanline: 480, "
                               "format: 35"));
    EXPECT_TRUE(log_->contains("output aux width: 640, height: 480, stride: 640, scanline: 480, "
                               "format: 35"));
    // The stride is read from the image rather than written out, so the test follows whatever line
    // length the helper gives the depth buffer.
    const std::string depth = "output depth width: 640, height: 480, stride: " +
                              std::to_string(outputs_[2].stride()) +
                              ", scanline: 480, format: 540422489";
    EXPECT_TRUE(log_->contains(depth));
    EXPECT_TRUE(log_->contains("get image inputMain EV=0 640x480,stride=640x480,fmt=35"));
    EXPECT_TRUE(log_->contains("get image inputAux EV=0 640x480,stride=640x480,fmt=35"));
    EXPECT_TRUE(log_->contains("thermalLevel 0, LiteMode 0"));
    EXPECT_TRUE(log_->contains("hdrEnabled 0, BeautyEnabled 0 superNightEnabled 0 "
                               "m_bokeh2xFallback 0"));
}

TEST_F(RequestTest, OneOutputServesAsAuxAndTheDepthGoesToAReleasedScratchImage) {
    // Replaces the three outputs from SetUp, so the request can offer no buffer for the depth map.
    MakeOutputs(640, 480, 1);
    LogLevelScope info(DEV_LOG_INFO);
    ASSERT_EQ(ProcessCapture(1), 0);
    EXPECT_EQ(LumaCount(outputs_[0], Fakes().bokeh.outputByte), size_t(640) * 480);
    EXPECT_EQ(log_->countContaining("output aux"), 0u);
    EXPECT_EQ(log_->countContaining("output depth"), 0u);

    // The depth map went elsewhere: not into the one output buffer.
    ASSERT_EQ(Fakes().depth.depthImages.size(), 1u);
    const AlgoMultiCams::VoImage& depth = Fakes().depth.depthImages[0].record;
    const uint8_t* begin = outputs_[0].plane(0);
    const uint8_t* end = begin + outputs_[0].planeSize(0) + outputs_[0].planeSize(1);
    // Only the addresses are compared, since the scratch image is already released by now. The
    // range covers both planes of the output, taken as one block from the start of plane 0.
    EXPECT_TRUE(depth.plane[0] < begin || depth.plane[0] >= end);
    EXPECT_EQ(depth.format, uint32_t(AlgoMultiCams::VO_IMAGE_FORMAT_NV12)) << "the output's format";
    ASSERT_EQ(Fakes().bokeh.depthImages.size(), 1u);
    // The bokeh stage must be handed the very memory the depth stage wrote, not a copy.
    EXPECT_EQ(Fakes().bokeh.depthImages[0].record.plane[0], depth.plane[0]);
    ASSERT_EQ(summaries_.size(), 1u);
    ExpectSummary(summaries_[0].text, 0, 6, 0);
    // Tear-down fails the test if the scratch image outlived the request.
}

TEST_F(RequestTest, TwoOutputsFailTheDepthStageAndFallBackToTheFirstMain) {
    MakeOutputs(640, 480, 2);
    // The request counts as served because the first main image is copied to the output. The
    // failure itself is visible only in the log and in the ret:-1 of the summary.
    ASSERT_EQ(ProcessCapture(2), 0);
    EXPECT_TRUE(LumaEquals(outputs_[0], mains_[0]));
    EXPECT_EQ(Errors(), (std::vector<std::string>{" format[0] is not supported!", "PrepareToVoImage=-1",
                                                  "Bokeh ProcessDepth failed=-1",
                                                  "ProcessBuffer MEMCOPY =-1"}));
    // The depth stage stops before its Proc call, and the bokeh library is then not launched at
    // all.
    EXPECT_EQ(Fakes().depth.procs, 0);
    EXPECT_EQ(Fakes().bokeh.launches, 0);
    ASSERT_EQ(summaries_.size(), 1u);
    // On the fallback path the time is reported as exactly 0, so the whole text can be compared
    // without ExpectSummary.
    EXPECT_EQ(summaries_[0].text, SummaryPrefix(0, 6) + "0 ret:-1}");
}

TEST_F(RequestTest, RequestsWithoutAMainOrAuxInputAreRefusedUntouched) {
    const struct {
        const char* what;
        std::vector<uint32_t> ports;
        std::string error;
    } cases[] = {
        {"no aux input", {0, 0}, "invalid param"},
        {"no main input", {1}, "invalid param"},
        {"only unknown and MD ports", {3, 2}, "invalid param"},
        {"no input", {}, "invalid param"},
    };
    // The MD port needs a real image behind it, so that the third case is refused for its missing
    // main and aux inputs and not for an empty buffer.
    md_ = capbokeh::HostImage(capbokeh::kFormatNV12, 64, 48);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log_->clear();
        EXPECT_EQ(Process(Request(c.ports, 3)), -1);
        EXPECT_EQ(Errors(), std::vector<std::string>{c.error});
    }
    // Fresh outputs are all zero, and they must still be so after the four refused requests.
    EXPECT_EQ(LumaCount(outputs_[0], 0), size_t(640) * 480) << "no output written";
    EXPECT_TRUE(summaries_.empty());
    EXPECT_EQ(plugin_->m_processCount, 0);

    log_->clear();
    // The cast picks the overload: processRequest also takes a ProcessRequestInfoV2 pointer, so a
    // bare nullptr would be ambiguous.
    EXPECT_EQ(plugin_->processRequest(static_cast<voalgo2::ProcessRequestInfo*>(nullptr)), -1);
    EXPECT_EQ(Errors(), std::vector<std::string>{"arg err"});
}

TEST_F(RequestTest, NoOutputBufferIsAMatchError) {
    // The missing output gives -1, whereas the misdescribed buffers further down give -2.
    EXPECT_EQ(ProcessCapture(0), -1);
    EXPECT_EQ(Errors(), std::vector<std::string>{"Match buffer err"});
    EXPECT_TRUE(summaries_.empty());
}

TEST_F(RequestTest, InputsOnOtherPortsAreSkipped) {
    // Unknown ports stand before and between the needed ones, so the inputs must be found by port
    // and not by position.
    ASSERT_EQ(Process(Request({4, 0, 9, 1}, 3)), 0);
    EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
    EXPECT_EQ(LumaCount(outputs_[0], Fakes().bokeh.outputByte), size_t(640) * 480);
}

TEST_F(RequestTest, HdrWithOneMainInputIsSwitchedOff) {
    CaptureValues values;
    values.hdrEnabled = true;
    SetCapture(values, 640, 480);
    ASSERT_EQ(ProcessCapture(3), 0);
    EXPECT_EQ(Errors(), std::vector<std::string>{"HDR is enabled, but main input num is 1"});
    // The plugin clears its own flag and carries on, so the capture is rendered as a normal one
    // and not by the fallback.
    EXPECT_EQ(plugin_->m_hdrEnabled, 0);
    EXPECT_EQ(LumaCount(outputs_[0], Fakes().bokeh.outputByte), size_t(640) * 480);
}

TEST_F(RequestTest, ABokehFailureFallsBackAndTheNextRequestLaunchesAgain) {
    // The value differs from the plugin's own -1, so it can be followed through the three error
    // lines into the summary.
    Fakes().bokeh.procResult = -3;
    ASSERT_EQ(ProcessCapture(3), 0);
    EXPECT_TRUE(LumaEquals(outputs_[0], mains_[0]));
    EXPECT_TRUE(LumaEquals(outputs_[1], mains_[0])) << "the aux copy is made before the failure";
    EXPECT_EQ(Errors(), (std::vector<std::string>{"Bokeh VOALGO_CaptureBokehEffectProc failed=-3",
                                                  "LibProcess err -3",
                                                  "ProcessBuffer MEMCOPY =-3"}));
    ASSERT_EQ(summaries_.size(), 1u);
    EXPECT_EQ(summaries_[0].text, SummaryPrefix(0, 6) + "0 ret:-3}");
    EXPECT_EQ(Fakes().bokeh.destroys, 1);
    EXPECT_EQ(Fakes().depth.destroys, 0) << "the depth instance is kept";
    // The kept launch parameters must be back to zero, byte for byte, after the bokeh instance is
    // destroyed. The second request below then launches a new one.
    for (uint8_t b : std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&plugin_->m_bokehLaunchParams),
                                          reinterpret_cast<uint8_t*>(&plugin_->m_bokehLaunchParams) +
                                              sizeof(plugin_->m_bokehLaunchParams))) {
        ASSERT_EQ(b, 0);
    }

    Fakes().bokeh.procResult = 0;
    log_->clear();
    ASSERT_EQ(ProcessCapture(3), 0);
    EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
    // The counters are not reset between the two requests: 2 means one launch per request for
    // bokeh, while the depth instance from the first request served both.
    EXPECT_EQ(Fakes().bokeh.launches, 2);
    EXPECT_EQ(Fakes().depth.launches, 1);
    ASSERT_EQ(summaries_.size(), 2u);
    // The count is 1 here because the failed request was counted too.
    ExpectSummary(summaries_[1].text, 1, 6, 0);
}

TEST_F(RequestTest, WithoutAResultCallbackNoSummaryIsSentButRequestsAreCounted) {
    // SetUp started this plugin with a callback, so it is destroyed and deleted before StartPlugin
    // overwrites the pointer.
    plugin_->destroy();
    delete plugin_;
    plugin_ = nullptr;
    StartPlugin(false);
    ASSERT_EQ(ProcessCapture(3), 0);
    Fakes().bokeh.procResult = -1;
    ASSERT_EQ(ProcessCapture(3), 0);
    EXPECT_TRUE(summaries_.empty());
    // One rendered request and one that fell back make 2: counting depends neither on the result
    // nor on the callback.
    EXPECT_EQ(plugin_->m_processCount, 2);
}

TEST_F(RequestTest, DepthSizeZeroFailsTheDepthStageAndLeavesTheHeader) {
    // A painted header makes "left alone" distinguishable from "written with zeros".
    Paint(&outputs_[2], 42);
    const std::vector<uint8_t> before(outputs_[2].plane(0), outputs_[2].plane(0) + 152);
    // The fake still returns 0 and only the reported size is 0. That is why the log says failed=0
    // while the stage itself ends with -1.
    Fakes().depth.depthSize = 0;
    ASSERT_EQ(ProcessCapture(3), 0);
    EXPECT_EQ(Errors(), (std::vector<std::string>{"Depth VoalgoCaptureDepthProc failed=0",
                                                  "Bokeh ProcessDepth failed=-1",
                                                  "ProcessBuffer MEMCOPY =-1"}));
    EXPECT_EQ(Fakes().depth.destroys, 1);
    EXPECT_EQ(Fakes().bokeh.launches, 0);
    EXPECT_EQ(std::vector<uint8_t>(outputs_[2].plane(0), outputs_[2].plane(0) + 152), before);
    EXPECT_TRUE(LumaEquals(outputs_[0], mains_[0]));
    ASSERT_EQ(summaries_.size(), 1u);
    EXPECT_EQ(summaries_[0].text, SummaryPrefix(0, 6) + "0 ret:-1}");
}

TEST_F(RequestTest, ProcessBokehRefusesADepthSizeOfZero) {
    // A full request first, so that the bokeh instance exists and the refusals below can only come
    // from the arguments.
    ASSERT_EQ(ProcessCapture(3), 0);
    log_->clear();
    voalgo2::ProcessRequestInfo request = Request({0, 1}, 3);
    DevImageBuf output{}, source{}, depth{};
    ASSERT_EQ(Device->image->MatchToImage(&request.outputBuffers[0], &output), 0);
    ASSERT_EQ(Device->image->MatchToImage(&request.inputBuffers[0], &source), 0);
    ASSERT_EQ(Device->image->MatchToImage(&request.outputBuffers[2], &depth), 0);
    const int procs = Fakes().bokeh.procs;
    // One argument is wrong in each call: first the depth size, then each of the three images in
    // turn. The unchanged Proc count afterwards shows that none reached the library.
    EXPECT_EQ(plugin_->ProcessBokeh(&output, &source, &depth, 0), -1);
    EXPECT_EQ(plugin_->ProcessBokeh(nullptr, &source, &depth, 10), -1);
    EXPECT_EQ(plugin_->ProcessBokeh(&output, nullptr, &depth, 10), -1);
    EXPECT_EQ(plugin_->ProcessBokeh(&output, &source, nullptr, 10), -1);
    EXPECT_EQ(Errors(), std::vector<std::string>(4, "ARG ERR"));
    EXPECT_EQ(Fakes().bokeh.procs, procs);
}

// change is a plain function pointer, so the lambdas in the table cannot capture anything. error
// is compared as a prefix, which lets a case leave out a size that depends on the depth buffer's
// layout.
struct MisdescribedBuffer {
    const char* what;
    void (*change)(voalgo2::ProcessRequestInfo* request);
    const char* error;  // the image module's line, before "Match buffer err"
};

// Buffers whose planes do not hold what their description promises never
// reach a library: the request fails before any output is written.
TEST_F(RequestTest, BuffersSmallerThanTheirDescriptionAreRefusedBeforeAnyStage) {
    // The sizes come from 640x480 NV12: luma needs 640 * 480 = 307200 bytes and chroma 640 * 240 =
    // 153600. One byte less gives the 307199 and 153599 in the messages.
    const MisdescribedBuffer cases[] = {
        {"main input one byte short",
         [](voalgo2::ProcessRequestInfo* r) { r->inputBuffers[0].planeSize[0] -= 1; },
         "MatchToImage plane 0 size 307199<307200 err"},
        {"aux chroma short", [](voalgo2::ProcessRequestInfo* r) { r->inputBuffers[1].planeSize[1] = 100; },
         "MatchToImage plane 1 size 100<153600 err"},
        {"main input 2^20 wide over 640-byte lines",
         [](voalgo2::ProcessRequestInfo* r) { r->inputBuffers[0].width = 1u << 20; },
         "MatchToImage width 1048576 stride 640 err"},
        {"portrait output chroma short",
         [](voalgo2::ProcessRequestInfo* r) { r->outputBuffers[0].planeSize[1] = 640 * 240 - 1; },
         "MatchToImage plane 1 size 153599<153600 err"},
        {"portrait output far too small",
         [](voalgo2::ProcessRequestInfo* r) { r->outputBuffers[0].planeSize[0] = 16; },
         "MatchToImage plane 0 size 16<307200 err"},
        {"aux output taller than its slices",
         [](voalgo2::ProcessRequestInfo* r) { r->outputBuffers[1].sliceHeight = 240; },
         "MatchToImage height 480 sliceHeight 240 err"},
        {"64-byte depth output", [](voalgo2::ProcessRequestInfo* r) { r->outputBuffers[2].planeSize[0] = 64; },
         "MatchToImage plane 0 size 64<"},
        {"depth output of one plane too many lines",
         [](voalgo2::ProcessRequestInfo* r) {
             // Stride 64 with one slice agrees with a 64-byte plane, so the height of 480 is the
             // one thing left to refuse.
             r->outputBuffers[2].planeStride = 64;
             r->outputBuffers[2].sliceHeight = 1;
             r->outputBuffers[2].width = 32;
             r->outputBuffers[2].planeSize[0] = 64;
         },
         "MatchToImage height 480 sliceHeight 1 err"},
    };
    MakeOutputs(640, 480, 3);
    for (const MisdescribedBuffer& c : cases) {
        SCOPED_TRACE(c.what);
        ResetFakes();
        log_->clear();
        summaries_.clear();
        for (capbokeh::HostImage& output : outputs_) Paint(&output, 3);
        // Taken after the repaint and before the request, as the reference for the byte comparison
        // at the end of the loop.
        std::vector<capbokeh::HostImage> before = outputs_;
        voalgo2::ProcessRequestInfo request = Request({0, 1}, 3);
        // Changes only the description in the request; the images held by the fixture keep their
        // real size, so the next case starts from correct buffers.
        c.change(&request);
        EXPECT_EQ(Process(request), -2);
        const std::vector<std::string> errors = Errors();
        // Must be fatal, because the lines below index both entries.
        ASSERT_EQ(errors.size(), 2u) << ::testing::PrintToString(errors);
        EXPECT_EQ(errors[0].compare(0, strlen(c.error), c.error), 0) << errors[0];
        EXPECT_EQ(errors[1], "Match buffer err");
        EXPECT_TRUE(summaries_.empty());
        // One sum for three counters: none can be negative, so 0 means that each of them is 0.
        EXPECT_EQ(Fakes().depth.launches + Fakes().depth.procs + Fakes().bokeh.procs, 0);
        for (size_t i = 0; i < outputs_.size(); ++i) {
            for (uint32_t p = 0; p < outputs_[i].planeCount(); ++p)
                EXPECT_EQ(memcmp(outputs_[i].plane(p), before[i].plane(p), before[i].planeSize(p)),
                          0)
                    << "output " << i << " plane " << p << " written";
        }
    }
}
