// A plugin object initialised as the host does, with requests built from host
// buffers and camera metadata blocks, and the summaries the host received.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include <capture_metadata/MetadataBlock.h>
#include <voalgo2/PluginWraper.h>

#include "CaptureDescription.h"
#include "HostImage.h"
#include "VoDualCamBokehPlugin.h"
#include "library_fakes.h"
#include "log_capture.h"
#include "sysroot.h"

namespace capbokeh_test {

// What the metadata of one capture says; rectangles in main-image pixels.
struct CaptureValues {
    std::string fNumber = "2.0";
    int afState = 0;
    int thermalLevel = 0;
    int mdMode = 0;
    bool hdrEnabled = false;
    bool superNight = false;
    int iso = 100;
    uint32_t fovWord = 0;    // host word at byte 3548 of the bokeh record
    uint32_t modelWord = 0;  // host word at byte 3552
    std::vector<capbokeh::Rect> faces;
    bool focusRegion = false;
    capbokeh::Rect focus;
};

struct Summary {
    uint32_t frameNum;
    uint64_t timeStamp;
    std::string text;
};

class RequestTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates and initialises the plugin; SetUp does it with a callback.
    void StartPlugin(bool withCallback);

    // One block per main frame (same values) and one for the aux frame.
    void SetCapture(const CaptureValues& values, uint32_t mainWidth, uint32_t mainHeight,
                    size_t mainFrames = 1);

    // Inputs (ports as given, main images first) and outputs of the images held.
    voalgo2::ProcessRequestInfo Request(const std::vector<uint32_t>& ports, size_t outputs);

    // The images the next Request uses; NV12 unless stated.
    void MakeImages(uint32_t mainWidth, uint32_t mainHeight, uint32_t auxWidth,
                    uint32_t auxHeight, size_t mainFrames = 1);
    void MakeOutputs(uint32_t width, uint32_t height, size_t count);

    int Process(voalgo2::ProcessRequestInfo request) { return plugin_->processRequest(&request); }
    // A whole request of a 4:3 capture with the current values.
    int ProcessCapture(size_t outputs = 3);

    // The luma of an image as a byte count of value v.
    static size_t LumaCount(const capbokeh::HostImage& image, uint8_t value);
    static bool LumaEquals(const capbokeh::HostImage& a, const capbokeh::HostImage& b);
    static void Paint(capbokeh::HostImage* image, uint8_t seed);

    std::vector<std::string> Errors() const;

    std::unique_ptr<TempSysroot> sysroot_;
    std::unique_ptr<LogCapture> log_;
    voalgo2::VoDualCamBokehPlugin* plugin_ = nullptr;
    std::vector<Summary> summaries_;
    std::vector<capbokeh::HostImage> mains_;
    std::vector<capbokeh::HostImage> auxes_;
    capbokeh::HostImage md_;
    std::vector<capbokeh::HostImage> outputs_;
    std::vector<capture_metadata::MetadataBlock> mainBlocks_;
    capture_metadata::MetadataBlock auxBlock_;
    uint32_t frameNum_ = 7;

private:
    static void OnResult(void* owner, uint32_t frameNum, uint64_t timeStamp, const char* text);
};

}  // namespace capbokeh_test
