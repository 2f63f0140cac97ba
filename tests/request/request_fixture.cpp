/*
 * Gives request tests a running plugin, with images, metadata and host requests made to fit each
 * other. SetUp installs the files and the log capture before the plugin starts, then prepares a
 * 640x480 capture with three outputs, any part of which a test may replace before it calls
 * Request. Requests are described from images and blocks the fixture holds, so these must stay
 * unchanged until the request has been processed. Summaries return through OnResult, and TearDown
 * destroys the plugin and fails the test if something was left alive.
 */
#include "request_fixture.h"

#include <string.h>

#include <capture_metadata/RecordBuilders.h>
#include <capture_metadata/TagNames.h>
#include <system/camera_metadata_tags.h>

#include "CaptureMetadata.h"
#include "PluginHost.h"
#include "device.h"

namespace capbokeh_test {

namespace cm = capture_metadata;

namespace {

constexpr int kAndroidLogError = 6;

// Builds the metadata of one frame. The active array of both cameras is given the picture's own
// size and the zoom is 1.0, so rectangles in CaptureValues can be written in picture pixels. Focus
// region and faces go to camera 0 only.
cm::MetadataBlock FrameBlock(const CaptureValues& v, uint32_t width, uint32_t height) {
    const ChiRect active{0, 0, width, height};
    const capbokeh::Rect activeRect{0, 0, int(width), int(height)};
    const capbokeh::Size size{width, height};
    cm::BokehRecordBuilder bokeh;
    bokeh.camera(0).activeArray(active);
    bokeh.camera(1).activeArray(active);
    bokeh.hostWords(v.fovWord, v.modelWord);
    if (v.focusRegion) {
        const ChiRect r = capbokeh::PictureToSensor(v.focus, activeRect, 1.0, size);
        // The region takes inclusive right and bottom edges, hence the -1: left 100 with width 50
        // ends at 149.
        bokeh.camera(0).afRegion(r.left, r.top, r.left + r.width - 1, r.top + r.height - 1);
    }
    for (const capbokeh::Rect& face : v.faces) {
        bokeh.camera(0).addFace(capbokeh::PictureToSensor(face, activeRect, 1.0, size));
    }
    cm::MetadataBlock block;
    block.setText(cm::tag::kFNumberApplied, v.fNumber);
    block.setByte(uint32_t(ANDROID_CONTROL_AF_STATE), uint8_t(v.afState));
    block.setInt32(uint32_t(ANDROID_SENSOR_SENSITIVITY), v.iso);
    block.setInt32(cm::tag::kMDMode, v.mdMode);
    block.setByte(cm::tag::kHdrEnabled, v.hdrEnabled ? 1 : 0);
    block.setByte(cm::tag::kSuperNightEnabled, v.superNight ? 1 : 0);
    block.setInt32(cm::tag::kThermalLevel, v.thermalLevel);
    block.setFloat(cm::tag::kUserZoomRatio, 1.0f);
    block.setRecord(cm::tag::kInputMetadataBokeh, bokeh.record());
    // The rest of what a capture carries, so that no read misses its tag.
    block.setInt32(uint32_t(ANDROID_JPEG_ORIENTATION), 0);
    block.setInt32(uint32_t(ANDROID_CONTROL_AE_EXPOSURE_COMPENSATION), 0);
    block.setByte(cm::tag::kFallback, 0);
    block.setByte(cm::tag::kStylizationType, 0);
    block.setFloat(cm::tag::kLaserDist, 0.0f);
    block.setInt32(cm::tag::kBeautyMode, 0);
    for (const char* tag : {cm::tag::kBeautySkinSmoothRatio, cm::tag::kBeautyEnlargeEyeRatio,
                            cm::tag::kBeautySlimFaceRatio, cm::tag::kBeautyNoseRatio,
                            cm::tag::kBeautyChinRatio, cm::tag::kBeautyLipsRatio,
                            cm::tag::kBeautyHairlineRatio, cm::tag::kBeautyEyeBrowDyeRatio}) {
        block.setInt32(tag, 0);
    }
    cm::AecRecordBuilder aec;
    // The three exposures are alike and take their sensitivity from v.iso, so this record agrees
    // with ANDROID_SENSOR_SENSITIVITY above.
    for (int i = 0; i < 3; i++) aec.exposure(i, 10000000, 1.0f, float(v.iso));
    aec.luxIndex(200.0f);
    block.setRecord(cm::tag::kAecFrameControl, aec.record());
    block.setFloat(cm::tag::kSensorBpsGain, 1.0f);
    return block;
}

}  // namespace

void RequestTest::SetUp() {
    ResetFakes();
    // ResetFakes deliberately keeps the live count, so it is zeroed here; otherwise a leak in one
    // test would fail the following ones as well.
    Fakes().liveInstances = 0;
    sysroot_.reset(new TempSysroot());
    sysroot_->write(DEV_SETTINGS_FILE, "#\nSDK_PROJECT_NAME=BOKEH_CAPTURE\n");
    sysroot_->write("/data/vendor/camera/com.talvex.dcal.wu.data", std::string(4096, '\0'));
    // Installed before the plugin starts, so that Errors also reports what initialize logged.
    log_.reset(new LogCapture());
    StartPlugin(true);
    SetCapture(CaptureValues(), 640, 480);
    MakeImages(640, 480, 640, 480);
    MakeOutputs(640, 480, 3);
}

void RequestTest::StartPlugin(bool withCallback) {
    voalgo2::VoDualCamBokehPluginProvider provider;
    // The provider is a local that ends with this function, while the plugin object lives on. The
    // fixture owns it and must call destroy before deleting it.
    plugin_ = static_cast<voalgo2::VoDualCamBokehPlugin*>(provider.create());
    ASSERT_NE(plugin_, nullptr);
    voalgo2::CreateInfo info{};
    voalgo2::VoaNodeInterface node{};
    // The callback is a static function, so this pointer is its way back to the fixture. The
    // plugin must therefore be gone before the fixture is.
    node.owner = this;
    node.resultCallback = withCallback ? &RequestTest::OnResult : nullptr;
    ASSERT_EQ(plugin_->initialize(&info, node), 0);
}

void RequestTest::TearDown() {
    if (plugin_ != nullptr) {
        // A capture of its own keeps the stop reports apart from the lines the test produced. The
        // info level is needed for the reports to be logged.
        LogCapture stop;
        {
            LogLevelScope level(DEV_LOG_INFO);
            plugin_->destroy();
        }
        delete plugin_;
        plugin_ = nullptr;
        // The stage mutexes outlive every plugin object by design; nothing else may.
        for (const LogLine& line : stop.online()) {
            const std::string message = line.message();
            // The text has to match the logged line letter for letter, spelling included, because
            // a mismatch would let this check pass without finding anything.
            if (message.find("REPORT SATRT") != std::string::npos &&
                message.find("MUTEX REPORT") == std::string::npos) {
                ADD_FAILURE() << "left alive at stop: " << message;
            }
        }
    }
    EXPECT_EQ(Fakes().liveInstances, 0) << "destroy releases every library instance";
    // Taken down in the reverse order of SetUp, after the plugin that used both.
    log_.reset();
    sysroot_.reset();
}

// Storing the text in a std::string copies it, so the pointer need not stay valid after the call.
void RequestTest::OnResult(void* owner, uint32_t frameNum, uint64_t timeStamp, const char* text) {
    static_cast<RequestTest*>(owner)->summaries_.push_back({frameNum, timeStamp, text});
}

// Replaces the blocks that requests are described from, so a Request built earlier must be built
// again. The aux block also carries the size of the main picture.
void RequestTest::SetCapture(const CaptureValues& values, uint32_t mainWidth, uint32_t mainHeight,
                             size_t mainFrames) {
    mainBlocks_.clear();
    for (size_t i = 0; i < mainFrames; i++) {
        mainBlocks_.push_back(FrameBlock(values, mainWidth, mainHeight));
    }
    auxBlock_ = FrameBlock(values, mainWidth, mainHeight);
}

void RequestTest::MakeImages(uint32_t mainWidth, uint32_t mainHeight, uint32_t auxWidth,
                             uint32_t auxHeight, size_t mainFrames) {
    mains_.clear();
    auxes_.clear();
    for (size_t i = 0; i < mainFrames; i++) {
        mains_.emplace_back(capbokeh::kFormatNV12, mainWidth, mainHeight);
        // The seed differs per frame, 11 for the first and 12 for the second, and the aux image
        // gets 97, so a copied picture can be traced to its source.
        Paint(&mains_.back(), uint8_t(11 + i));
    }
    auxes_.emplace_back(capbokeh::kFormatNV12, auxWidth, auxHeight);
    Paint(&auxes_.back(), 97);
}

void RequestTest::MakeOutputs(uint32_t width, uint32_t height, size_t count) {
    outputs_.clear();
    // The shared helper is used for one or three outputs. Other counts get plain NV12 buffers, so
    // with two outputs neither one is a depth image.
    if (count == 1 || count == 3) {
        outputs_ = capbokeh::MakeOutputs(width, height, int(count));
    } else {
        for (size_t i = 0; i < count; i++) outputs_.emplace_back(capbokeh::kFormatNV12, width, height);
    }
}

voalgo2::ProcessRequestInfo RequestTest::Request(const std::vector<uint32_t>& ports,
                                                 size_t outputs) {
    voalgo2::ProcessRequestInfo request{};
    size_t main = 0, aux = 0;
    for (uint32_t port : ports) {
        if (port == capbokeh::kPortMain) {
            // Wraps around when there are more main ports than images: ports {0, 0} with one image
            // describe that image twice. The block index wraps in the same way. Neither list may
            // be empty.
            const size_t i = main++ % mains_.size();
            request.inputBuffers.push_back(
                capbokeh::DescribeBuffer(mains_[i], port, mainBlocks_[i % mainBlocks_.size()].get()));
        } else if (port == capbokeh::kPortAux) {
            request.inputBuffers.push_back(
                capbokeh::DescribeBuffer(auxes_[aux++ % auxes_.size()], port, auxBlock_.get()));
        } else if (port == capbokeh::kPortMD) {
            request.inputBuffers.push_back(capbokeh::DescribeBuffer(md_, port, auxBlock_.get()));
        } else {
            // An unknown port still carries an image; the plugin skips it.
            request.inputBuffers.push_back(
                capbokeh::DescribeBuffer(auxes_[0], port, auxBlock_.get()));
        }
    }
    // Asking for more outputs than are held is not an error; the request just carries those that
    // exist.
    for (size_t i = 0; i < outputs && i < outputs_.size(); i++) {
        request.outputBuffers.push_back(capbokeh::DescribeBuffer(outputs_[i], 0, nullptr));
    }
    // The frame number is not advanced, so two requests in one test carry the same one unless the
    // test changes frameNum_.
    request.frameNum = frameNum_;
    request.timeStamp = 123456789ull;
    return request;
}

int RequestTest::ProcessCapture(size_t outputs) { return Process(Request({0, 1}, outputs)); }

// Walks the visible width of each line, so padding is never counted. A fully matching 640x480
// image gives 307200.
size_t RequestTest::LumaCount(const capbokeh::HostImage& image, uint8_t value) {
    size_t n = 0;
    for (uint32_t y = 0; y < image.height(); y++) {
        const uint8_t* line = image.line(0, y);
        for (uint32_t x = 0; x < image.width(); x++) n += line[x] == value ? 1 : 0;
    }
    return n;
}

bool RequestTest::LumaEquals(const capbokeh::HostImage& a, const capbokeh::HostImage& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (uint32_t y = 0; y < a.height(); y++) {
        if (memcmp(a.line(0, y), b.line(0, y), a.width()) != 0) return false;
    }
    // The chroma plane is compared as well. In NV12 it has half the lines, each with as many bytes
    // as the luma line because U and V are interleaved.
    for (uint32_t y = 0; y < a.height() / 2; y++) {
        if (memcmp(a.line(1, y), b.line(1, y), a.width()) != 0) return false;
    }
    return true;
}

// Paints a slanted pattern that differs between neighbouring pixels and between planes, so shifted
// or swapped copies are noticed. Values wrap at 256: seed 11 at x=100, y=0 gives 311, stored as
// 55. A Y16 image has one plane with two bytes per pixel.
void RequestTest::Paint(capbokeh::HostImage* image, uint8_t seed) {
    const uint32_t lines = image->format() == capbokeh::kFormatY16 ? 1 : 2;
    for (uint32_t p = 0; p < lines; p++) {
        const uint32_t h = p == 0 ? image->height() : image->height() / 2;
        const uint32_t w = image->format() == capbokeh::kFormatY16 ? 2 * image->width() : image->width();
        for (uint32_t y = 0; y < h; y++) {
            uint8_t* line = image->line(p, y);
            for (uint32_t x = 0; x < w; x++) line[x] = uint8_t(seed + 3 * x + 5 * y + 7 * p);
        }
    }
}

// Keeps the order in which the errors were logged. Tests compare the whole list, so one extra
// error fails them.
std::vector<std::string> RequestTest::Errors() const {
    std::vector<std::string> errors;
    for (const LogLine& line : log_->online()) {
        if (line.priority == kAndroidLogError) errors.push_back(line.message());
    }
    return errors;
}

}  // namespace capbokeh_test
