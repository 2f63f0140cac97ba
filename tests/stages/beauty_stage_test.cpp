// The face beauty stage seen from the host: the object's operations in
// order, the pictures it works on, and the requests that run no beauty.
#include <cutils/properties.h>

#include <capbokeh/property_store.h>

#include <atomic>
#include <thread>

#include "stage_fixture.h"

namespace capbokeh_test {
namespace {

// Fixture for requests that carry beauty settings. The sizes, pointers and call lists checked
// below are what the library fakes recorded while the plugin ran.
class BeautyStageTest : public StageTest {
  protected:
    static Capture BeautyCapture() {
        Capture c;
        // The three non-zero entries, at positions 0, 2 and 7, come out as three SetFeatureLevel
        // calls with levels 40, 25 and 10, in array order. A zero entry makes no call.
        c.beauty = {40, 0, 25, 0, 0, 0, 0, 10};  // skin smooth, slim face, eyebrow dye
        // The angle reaches the beauty library in degrees, as the 90 in "Process 90 2". The HDR
        // metadata carries quarter turns instead.
        c.rotation = 90;
        return c;
    }
};

TEST_F(BeautyStageTest, SettingsInOrderThenOneProcessThenRelease) {
    // The property store is reset before the value is set and again right after the run, so this
    // property affects one request.
    capbokeh_properties_reset();
    property_set("ro.boot.hwc", "India");
    Request request(BeautyCapture());
    ASSERT_EQ(Run(request), 0);
    capbokeh_properties_reset();
    EXPECT_EQ(Fakes().beautyCreates, 1);
    // The whole list is compared, so an extra, missing or reordered operation fails the test.
    // "zeroed" means that both face records arrived with a count of 0.
    EXPECT_EQ(Fakes().beautyCalls,
              (std::vector<std::string>{"Init 11301 3",
                                        "SetFeatureLevel " + std::to_string(0x02010B01) + " 40",
                                        "SetFeatureLevel " + std::to_string(0x02041501) + " 25",
                                        "SetFeatureLevel " + std::to_string(0x02020001) + " 10",
                                        "Process 90 2 zeroed", "UnInit", "Release"}));
    // Without HDR: from the first main image into the aux output.
    ASSERT_EQ(Fakes().beautySources.size(), 1u);
    const ASVL_OFFSCREEN& source = Fakes().beautySources[0];
    const ASVL_OFFSCREEN& destination = Fakes().beautyDestinations[0];
    EXPECT_EQ(source.format, 0x801u);
    EXPECT_EQ(source.plane[0], request.inputPixels[0].data());
    // The second plane starts right behind the luma plane, 64 * 48 = 3072 bytes into the same
    // buffer.
    EXPECT_EQ(source.plane[1], request.inputPixels[0].data() + 64 * 48);
    EXPECT_EQ(source.plane[2], nullptr);
    EXPECT_EQ(source.pitch[0], 64);
    EXPECT_EQ(destination.plane[0], request.outputPixels[1].data());
    // The blur renders from the retouched picture, which stays in the aux output.
    EXPECT_EQ(request.OutputLuma(1), Fakes().beautyFill);
    EXPECT_EQ(request.InputLuma(0), 10) << "the input is not written";
    EXPECT_EQ(request.OutputLuma(0), Fakes().bokehFill);
    ASSERT_EQ(summaries_.size(), 1u);
    EXPECT_EQ(SummaryField(summaries_[0], "beautyEnabled"), "1");
    EXPECT_EQ(SummaryField(summaries_[0], "ret"), "0");
}

TEST_F(BeautyStageTest, WithHdrTheFusedPictureIsRetouchedInPlace) {
    // Three mains let the HDR stage run first. It leaves its result in the aux output, so the
    // beauty call gets that same plane as source and as destination.
    Capture c = BeautyCapture();
    c.mains = 3;
    c.hdrEnabled = 1;
    Request request(c);
    ASSERT_EQ(Run(request), 0);
    ASSERT_EQ(Fakes().hdrProcesses.size(), 1u);
    ASSERT_EQ(Fakes().beautySources.size(), 1u);
    EXPECT_EQ(Fakes().beautySources[0].plane[0], request.outputPixels[1].data());
    EXPECT_EQ(Fakes().beautyDestinations[0].plane[0], request.outputPixels[1].data());
    EXPECT_EQ(request.OutputLuma(1), Fakes().beautyFill);
}

TEST_F(BeautyStageTest, RecordWithoutFeaturesRunsNoBeautyEvenAfterOneWithBeauty) {
    Request first(BeautyCapture());
    ASSERT_EQ(Run(first), 0);
    ASSERT_EQ(Fakes().beautyCreates, 1);
    // The inner parentheses are needed: without them the line would declare a function named
    // second instead of an object.
    Request second((Capture()));
    ASSERT_EQ(Run(second), 0);
    // The fakes are not reset between the two runs, so a count that stays at 1 shows that the
    // second request created nothing.
    EXPECT_EQ(Fakes().beautyCreates, 1) << "no object for a request without settings";
    EXPECT_EQ(plugin_->m_beautyEnabled, 0);
    EXPECT_EQ(second.OutputLuma(1), second.InputLuma(0)) << "aux output is the first main image";
    ASSERT_EQ(summaries_.size(), 2u);
    EXPECT_EQ(SummaryField(summaries_[1], "beautyEnabled"), "0");
}

TEST_F(BeautyStageTest, MissingBeautyModeCreatesNoObjectAndFallsBack) {
    Capture c = BeautyCapture();
    // The stage ends with -2 before an object is created. The request itself still returns 0, and
    // the error shows in the summary and in the fallback picture.
    c.beautyMode = false;
    Request request(c);
    ASSERT_EQ(Run(request), 0);
    EXPECT_EQ(log_->count("GetbeautyMode=-2"), 1u);
    EXPECT_EQ(log_->count("Bokeh ProcessFacebeauty failed=-2"), 1u);
    EXPECT_EQ(Fakes().beautyCreates, 0);
    EXPECT_EQ(request.OutputLuma(0), request.InputLuma(0));
    ASSERT_EQ(summaries_.size(), 1u);
    EXPECT_EQ(SummaryField(summaries_[0], "ret"), "-2");
}

TEST_F(BeautyStageTest, LibraryFailuresAreReportedAndTheObjectReleased) {
    // A refused creation hands out no object, so there is nothing to Init or Release and the list
    // of operations stays empty.
    Fakes().beautyCreateResult = 4;
    Request refused(BeautyCapture());
    ASSERT_EQ(Run(refused), 0);
    EXPECT_EQ(log_->count("Create_BeautyShot_Image_Algorithm=4"), 1u);
    EXPECT_TRUE(Fakes().beautyCalls.empty());
    EXPECT_EQ(refused.OutputLuma(0), refused.InputLuma(0));

    // Reset clears the creation result of 4, so the second half gets an object and fails in
    // Process alone.
    Fakes().Reset();
    Fakes().beautyProcessResult = 5;
    Request failed(BeautyCapture());
    ASSERT_EQ(Run(failed), 0);
    EXPECT_EQ(log_->count("m_BeautyShot_Image_Algorithm Process=5"), 1u);
    // The size check guards the index arithmetic in the next check, which reads the last entry but
    // one.
    ASSERT_GE(Fakes().beautyCalls.size(), 2u);
    EXPECT_EQ(Fakes().beautyCalls[Fakes().beautyCalls.size() - 2], "UnInit");
    EXPECT_EQ(Fakes().beautyCalls.back(), "Release");
    EXPECT_EQ(failed.OutputLuma(0), failed.InputLuma(0));
}

TEST_F(BeautyStageTest, NullPicturesAreRefused) {
    voalgo2::VoDualCamBokehPlugin::MetadataList metadata;
    DevImageBuf image{};
    // The stage is called directly, without a request around it, so its own status of -1 is
    // visible here.
    EXPECT_EQ(plugin_->ProcessFacebeauty(nullptr, &image, metadata), -1);
    EXPECT_EQ(plugin_->ProcessFacebeauty(&image, nullptr, metadata), -1);
    EXPECT_EQ(log_->count("ARG ERR"), 2u);
    EXPECT_EQ(Fakes().beautyCreates, 0);
}

// Two plugin objects on two threads: the stage mutexes are process-wide.
TEST_F(BeautyStageTest, TwoPluginsNeverOverlapInHdrOrBeauty) {
    voalgo2::VoDualCamBokehPlugin* second = NewPlugin();
    ASSERT_NE(second, nullptr);
    Fakes().holdMs = 5;  // widens the window an overlap would need
    Capture c = BeautyCapture();
    c.mains = 3;
    c.hdrEnabled = 1;
    constexpr int kRequests = 6;
    // Both threads add to this counter, so it is atomic. It is checked after the joins.
    std::atomic<int> failures{0};
    auto run = [&](voalgo2::VoDualCamBokehPlugin* plugin) {
        for (int i = 0; i < kRequests; i++) {
            // Each round builds its own Request, so the two threads share the stages but not the
            // picture buffers.
            Request request(c);
            if (plugin->processRequest(&request.info) != 0) failures++;
        }
    };
    std::thread a(run, plugin_);
    std::thread b(run, second);
    // Both threads must have ended before the second plugin is destroyed and before the fakes'
    // records are read without their mutex.
    a.join();
    b.join();
    DestroyPlugin(second);
    EXPECT_EQ(failures.load(), 0);
    // Two plugins with six requests each make 12 fusions, and as many beauty objects.
    EXPECT_EQ(Fakes().hdrProcesses.size(), 2u * kRequests);
    EXPECT_EQ(Fakes().beautyCreates, 2 * kRequests);
    // The fake raises this maximum to 2 as soon as a second call enters while one is still inside.
    EXPECT_EQ(Fakes().maxInsideHdr.load(), 1) << "two HDR fusions overlapped";
    EXPECT_EQ(Fakes().maxInsideBeauty.load(), 1) << "two beauty calls overlapped";
    std::lock_guard<std::mutex> lock(summariesMutex_);
    ASSERT_EQ(summaries_.size(), 2u * kRequests);
    for (const std::string& summary : summaries_) EXPECT_EQ(SummaryField(summary, "ret"), "0");
}

}  // namespace
}  // namespace capbokeh_test
