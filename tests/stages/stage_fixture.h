// A plugin object driven through its virtual operations with requests built
// from host records, its libraries replaced by the fakes of this program.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <capture_metadata/MetadataBlock.h>
#include <capture_metadata/RecordBuilders.h>
#include <voalgo2/PluginWraper.h>

#include "VoDualCamBokehPlugin.h"
#include "library_fakes.h"
#include "log_capture.h"
#include "sysroot.h"

namespace capbokeh_test {

// What one capture carries; the defaults make a plain portrait request.
struct Capture {
    int width = 64;
    int height = 48;
    int mains = 1;
    int auxes = 1;
    int outputs = 3;
    bool mdInput = false;
    int hdrEnabled = 0;
    int mdMode = 0;
    int rotation = 0;
    int superNight = 0;
    int thermalLevel = 0;
    const char* fNumber = "1.8";  // null: no f-number tag
    // Beauty settings in feature order (skin smooth, enlarge eye, slim face, nose, chin,
    // lips, hairline, eyebrow dye); all zero: no beauty.
    std::vector<int> beauty = std::vector<int>(8, 0);
    bool beautyMode = true;
    int afState = 2;
    bool face = false;
    ChiRect faceRect = {100, 200, 301, 400};
    int stylization = 0;
    std::vector<int> ev = {0, -2, 2};  // per main image
};

// The buffers and metadata of one request, alive as long as the object.
class Request {
  public:
    explicit Request(const Capture& capture);
    voalgo2::ProcessRequestInfo info;
    std::vector<std::vector<uint8_t>> inputPixels;
    std::vector<std::vector<uint8_t>> outputPixels;
    // Luma of the first pixel of input i and output i.
    uint8_t InputLuma(size_t i) const { return inputPixels[i][0]; }
    uint8_t OutputLuma(size_t i) const { return outputPixels[i][0]; }

  private:
    std::vector<capture_metadata::MetadataBlock> mBlocks;
};

class StageTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs one request; the summaries the host received are in summaries_.
    int Run(Request& request) { return plugin_->processRequest(&request.info); }
    voalgo2::VoDualCamBokehPlugin* NewPlugin();
    void DestroyPlugin(voalgo2::VoDualCamBokehPlugin* plugin);

    static void OnSummary(void* owner, uint32_t frameNum, uint64_t timeStamp, const char* text);

    std::unique_ptr<TempSysroot> sysroot_;
    std::unique_ptr<LogCapture> log_;
    voalgo2::VoDualCamBokehPlugin* plugin_ = nullptr;
    std::vector<std::string> summaries_;
    std::mutex summariesMutex_;
};

// The value of "name:value" in a summary, up to the next blank or "}".
std::string SummaryField(const std::string& summary, const std::string& name);

}  // namespace capbokeh_test
