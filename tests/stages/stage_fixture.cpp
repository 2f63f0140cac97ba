/*
 * Turns a Capture description into the buffers and metadata a host would pass, and gives each test
 * a fresh plugin to run them on. SetUp resets the shared fakes, fills a temporary file tree,
 * starts the log capture and then creates the plugin, whose summaries come back through a static
 * callback into the test object. TearDown goes the other way and checks that the runtime was
 * stopped as often as it was started. A Request owns the memory its buffer records point into, so
 * it has to outlive the call that processes it.
 */
#include "stage_fixture.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include <capture_metadata/TagNames.h>
#include <system/camera_metadata_tags.h>

#include "dev_settings.h"

namespace capbokeh_test {
namespace {

namespace tag = capture_metadata::tag;

constexpr uint32_t kFormatNV12 = 35;

// The order has to match Capture::beauty, because Metadata pairs the two by index: beauty[5], for
// example, is written as the lips ratio.
const char* const kBeautyTags[8] = {
    tag::kBeautySkinSmoothRatio, tag::kBeautyEnlargeEyeRatio, tag::kBeautySlimFaceRatio,
    tag::kBeautyNoseRatio,       tag::kBeautyChinRatio,       tag::kBeautyLipsRatio,
    tag::kBeautyHairlineRatio,   tag::kBeautyEyeBrowDyeRatio,
};

capture_metadata::MetadataBlock Metadata(const Capture& c, int ev) {
    capture_metadata::MetadataBlock block;
    capture_metadata::BokehRecordBuilder bokeh;
    // The active array equals the image size, so sensor coordinates and image pixels coincide and
    // tests can give faces directly in pixels.
    const ChiRect array = {0, 0, static_cast<uint32_t>(c.width), static_cast<uint32_t>(c.height)};
    auto main = bokeh.camera(0);
    // Focus region and face go to camera 0 only; camera 1 gets just its array. With inclusive
    // corners the region is 20 by 10 pixels, centred on (20, 15).
    main.activeArray(array).afRegion(10, 10, 29, 19);
    if (c.face) main.addFace(c.faceRect);
    bokeh.camera(1).activeArray(array);
    block.setRecord(tag::kInputMetadataBokeh, bokeh.record());
    if (c.fNumber != nullptr) block.setText(tag::kFNumberApplied, c.fNumber);
    block.setInt32(ANDROID_JPEG_ORIENTATION, c.rotation);
    block.setInt32(ANDROID_SENSOR_SENSITIVITY, 200);
    block.setByte(ANDROID_CONTROL_AF_STATE, static_cast<uint8_t>(c.afState));
    block.setInt32(ANDROID_CONTROL_AE_EXPOSURE_COMPENSATION, ev);
    block.setByte(tag::kHdrEnabled, static_cast<uint8_t>(c.hdrEnabled));
    block.setInt32(tag::kMDMode, c.mdMode);
    block.setInt32(tag::kThermalLevel, c.thermalLevel);
    block.setByte(tag::kSuperNightEnabled, static_cast<uint8_t>(c.superNight));
    block.setByte(tag::kStylizationType, static_cast<uint8_t>(c.stylization));
    if (c.beautyMode) block.setInt32(tag::kBeautyMode, 3);
    for (int i = 0; i < 8; i++) block.setInt32(kBeautyTags[i], c.beauty[i]);
    capture_metadata::AecRecordBuilder aec;
    // Each exposure step gets its own values: ev -2 gives 10,008,000, -0.5 and 98. Adding 10 keeps
    // the sum from going negative before the unsigned cast, for ev down to -10.
    aec.exposure(2, 10000000ull + static_cast<uint64_t>(ev + 10) * 1000, 1.5f + ev, 100.0f + ev);
    block.setRecord(tag::kAecFrameControl, aec.record());
    return block;
}

// The returned record points into pixels, so the caller must keep that vector alive and must not
// resize it. At 64 by 48 it holds 3072 luma bytes followed by 1536 chroma bytes, with no padding
// between rows; the chroma stays at the neutral 0x80.
voalgo2::ImageParams Buffer(std::vector<uint8_t>& pixels, const Capture& c, uint32_t port,
                            camera_metadata* metadata, uint8_t luma) {
    const size_t lumaBytes = static_cast<size_t>(c.width) * c.height;
    pixels.assign(lumaBytes * 3 / 2, 0x80);
    std::fill(pixels.begin(), pixels.begin() + lumaBytes, luma);
    voalgo2::ImageParams params{};
    params.format = kFormatNV12;
    params.width = c.width;
    params.height = c.height;
    params.planeStride = c.width;
    params.sliceHeight = c.height;
    params.pMetadata = metadata;
    params.numberOfPlanes = 2;
    params.pAddr[0] = pixels.data();
    params.pAddr[1] = pixels.data() + lumaBytes;
    params.planeSize[0] = lumaBytes;
    params.planeSize[1] = lumaBytes / 2;
    params.portId = port;
    return params;
}

// A file that cannot be opened gives an empty string, which SetUp treats as a failure.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

Request::Request(const Capture& c) {
    const int inputs = c.mains + c.auxes + (c.mdInput ? 1 : 0);
    mBlocks.reserve(inputs);
    // Exposures repeat when there are more mains than entries, so with three entries main 3 takes
    // ev[0] again. The list must not be empty, or the modulo divides by zero.
    for (int i = 0; i < c.mains; i++) mBlocks.push_back(Metadata(c, c.ev[i % c.ev.size()]));
    for (int i = 0; i < c.auxes + (c.mdInput ? 1 : 0); i++) mBlocks.push_back(Metadata(c, 0));
    inputPixels.resize(inputs);
    // Main i has luma 10 + i, aux 60, MD 70: the pictures tell where a copy came from.
    for (int i = 0; i < inputs; i++) {
        const bool main = i < c.mains;
        const bool aux = !main && i < c.mains + c.auxes;
        const uint32_t port = main ? 0 : aux ? 1 : 2;
        const uint8_t luma = main ? static_cast<uint8_t>(10 + i) : aux ? 60 : 70;
        info.inputBuffers.push_back(Buffer(inputPixels[i], c, port, mBlocks[i].get(), luma));
    }
    outputPixels.resize(c.outputs);
    for (int i = 0; i < c.outputs; i++) {
        // Outputs start with luma 0 and carry no metadata, so an untouched output differs from a
        // copied main, whose luma is at least 10.
        info.outputBuffers.push_back(Buffer(outputPixels[i], c, 0, nullptr, 0));
    }
    info.frameNum = 7;
    info.timeStamp = 1234;
}

void StageTest::SetUp() {
    Fakes().Reset();
    sysroot_.reset(new TempSysroot());
    sysroot_->write(DEV_SETTINGS_FILE, "#\nSDK_PROJECT_NAME=BOKEH_CAPTURE\n");
    sysroot_->write("/data/vendor/camera/com.talvex.dcal.wu.data", std::string(4096, '\0'));
    for (const char* lens : {"bwt", "ngt", "sft"}) {
        const std::string file = std::string("/vendor/etc/camera/com.talvex.md.") + lens + ".data";
        const std::string data = ReadWhole(std::string(CAPBOKEH_DEFAULT_SYSROOT) + file);
        ASSERT_FALSE(data.empty()) << file;
        sysroot_->write(file, data);
    }
    // Capture starts before the plugin exists, so lines logged while it is created and initialized
    // are kept too.
    log_.reset(new LogCapture());
    plugin_ = NewPlugin();
    ASSERT_NE(plugin_, nullptr);
}

void StageTest::TearDown() {
    // The pointer is null when a test has already destroyed the plugin. Destroying comes before
    // the report, which would otherwise still count the plugin's own runtime start.
    if (plugin_ != nullptr) DestroyPlugin(plugin_);
    plugin_ = nullptr;
    EXPECT_EQ(Device->mutex->Report(), -1) << "every runtime start is matched by a stop";
    log_.reset();
    sysroot_.reset();
}

voalgo2::VoDualCamBokehPlugin* StageTest::NewPlugin() {
    voalgo2::VoDualCamBokehPluginProvider provider;
    auto* plugin = static_cast<voalgo2::VoDualCamBokehPlugin*>(provider.create());
    if (plugin == nullptr) return nullptr;
    voalgo2::CreateInfo info{};
    voalgo2::VoaNodeInterface node{};
    // The test object is the callback's owner, so it must outlive every plugin made here; they all
    // add to the same summaries_.
    node.owner = this;
    node.resultCallback = OnSummary;
    plugin->initialize(&info, node);
    return plugin;
}

void StageTest::DestroyPlugin(voalgo2::VoDualCamBokehPlugin* plugin) {
    plugin->destroy();
    delete plugin;
}

// The lock keeps additions apart should several threads deliver summaries at once.
void StageTest::OnSummary(void* owner, uint32_t, uint64_t, const char* text) {
    auto* test = static_cast<StageTest*>(owner);
    std::lock_guard<std::mutex> lock(test->summariesMutex_);
    test->summaries_.push_back(text);
}

// Takes the first place where the name and a colon occur, so " ret:0}" gives "0" for ret. A
// missing name gives "?", distinct from an empty value. If no blank or brace follows, the length
// becomes huge and substr cuts it at the end of the text.
std::string SummaryField(const std::string& summary, const std::string& name) {
    const std::string key = name + ":";
    const size_t at = summary.find(key);
    if (at == std::string::npos) return "?";
    const size_t start = at + key.size();
    const size_t end = summary.find_first_of(" }", start);
    return summary.substr(start, end - start);
}

}  // namespace capbokeh_test
