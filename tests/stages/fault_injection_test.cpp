// Faults injected into a whole request, one at a time: each library call the
// request makes fails in turn, then each system allocation of the memory
// pool. Every such request, on a plugin object of its own, still returns 0
// with a picture in the main output and a summary that tells the truth:
// "ret:0" only when the output is the blurred picture, otherwise the first
// main image and a cost time of 0.
#include <stdlib.h>

#include <atomic>
#include <string>

#include "stage_fixture.h"

namespace {

// Counts the pool's system allocations while armed; the failAt-th fails.
std::atomic<bool> gArmed{false};
std::atomic<int> gAllocations{0};
std::atomic<int> gFailAt{0};

}  // namespace

void* DevMemoryPool_SystemAlloc(size_t size) {
    if (gArmed.load() && ++gAllocations == gFailAt.load()) return nullptr;
    return malloc(size);
}

namespace capbokeh_test {
namespace {

struct Outcome {
    int status = -1;
    std::string summary;
    uint8_t mainLuma = 0;
    int calls = 0;        // library calls of the request
    int allocations = 0;  // system allocations of the pool during the request
};

class FaultInjectionTest : public StageTest {
  protected:
    // HDR over three exposures and face beauty.
    static Capture FullCapture(int outputs) {
        Capture c;
        c.outputs = outputs;
        c.mains = 3;
        c.hdrEnabled = 1;
        c.beauty = {40, 20, 0, 0, 0, 30, 0, 0};
        c.face = true;
        return c;
    }

    Outcome Run(int failCall, int failAllocation, int outputs = 3) {
        Outcome outcome;
        voalgo2::VoDualCamBokehPlugin* plugin = NewPlugin();
        EXPECT_NE(plugin, nullptr);
        if (plugin == nullptr) return outcome;
        Request request(FullCapture(outputs));
        summaries_.clear();
        Fakes().Reset();
        Fakes().failAtCall = failCall;
        gAllocations = 0;
        gFailAt = failAllocation;
        gArmed = true;
        outcome.status = plugin->processRequest(&request.info);
        gArmed = false;
        outcome.calls = Fakes().callsMade.load();
        outcome.allocations = gAllocations.load();
        Fakes().failAtCall = 0;
        outcome.mainLuma = request.OutputLuma(0);
        if (summaries_.size() == 1) outcome.summary = summaries_[0];
        DestroyPlugin(plugin);
        return outcome;
    }

    // The fallback copies the first main input (luma 10); the blur fills the
    // output with the bokeh fake's luma.
    void ExpectHonest(const Outcome& o, const std::string& what) {
        EXPECT_EQ(o.status, 0) << what;
        ASSERT_FALSE(o.summary.empty()) << what;
        const std::string ret = SummaryField(o.summary, "ret");
        if (ret == "0") {
            EXPECT_EQ(o.mainLuma, Fakes().bokehFill) << what << ": " << o.summary;
        } else {
            EXPECT_EQ(o.mainLuma, 10) << what << ": fallback picture, " << o.summary;
            EXPECT_EQ(SummaryField(o.summary, "costTime"), "0") << what << ": " << o.summary;
        }
    }
};

TEST_F(FaultInjectionTest, EachLibraryCallFailingInTurnEndsInAPictureAndAnHonestSummary) {
    DestroyPlugin(plugin_);
    plugin_ = nullptr;
    const Outcome clean = Run(0, 0);
    ASSERT_EQ(clean.status, 0);
    ASSERT_EQ(SummaryField(clean.summary, "ret"), "0") << clean.summary;
    ASSERT_EQ(clean.mainLuma, Fakes().bokehFill);
    ASSERT_GE(clean.calls, 8) << "depth, HDR, beauty and bokeh calls";
    RecordProperty("libraryCalls", clean.calls);
    int fallbacks = 0;
    for (int call = 1; call <= clean.calls; call++) {
        const Outcome o = Run(call, 0);
        ExpectHonest(o, "library call " + std::to_string(call));
        fallbacks += SummaryField(o.summary, "ret") != "0";
    }
    EXPECT_GT(fallbacks, 0) << "some failed call must fail the request";
}

TEST_F(FaultInjectionTest, EachPoolAllocationFailingInTurnEndsInAPictureAndAnHonestSummary) {
    DestroyPlugin(plugin_);
    plugin_ = nullptr;
    // One output: the depth map goes to a scratch image from the pool.
    const Outcome clean = Run(0, 0, 1);
    ASSERT_EQ(SummaryField(clean.summary, "ret"), "0") << clean.summary;
    ASSERT_GE(clean.allocations, 1) << "the request takes memory from the pool";
    RecordProperty("poolAllocations", clean.allocations);
    for (int allocation = 1; allocation <= clean.allocations; allocation++) {
        const Outcome o = Run(0, allocation, 1);
        ExpectHonest(o, "allocation " + std::to_string(allocation));
    }
}

}  // namespace
}  // namespace capbokeh_test
