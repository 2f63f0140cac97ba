// A stand-in plugin for the host's tests: it registers under FAKE_PROVIDER_NAME,
// describes every request it receives in its summary, copies the first main
// input into the main output and fills a depth output with a known map, so
// that what the host sent can be checked from outside the library.
#include <stdio.h>
#include <string.h>

#include <string>

#include <VoalgoCaptureDepth.h>
#include <android/log.h>
#include <cutils/properties.h>
#include <system/camera_metadata_tags.h>
#include <voalgo2/PluginWraper.h>
#include <voalgo2/VendorMetadataParser.h>

namespace {

// Read once at load, as the real plugin reads its debug properties.
const int kDumpAtLoad = property_get_int32("persist.vendor.camera.algoengine.tvxcapbokeh.dump", 0);
// These values are fixed before the first request, so a property must be set before the library is
// loaded to show up in a summary. That differs from the capbokeh.fake properties, which
// processRequest reads each time.
const int kDebugViewAtLoad = property_get_int32("persist.vendor.camera.voalgo.cb.debugview", 0);
const int kDrawRoiAtLoad = property_get_int32("persist.vendor.camera.voalgo.cb.drawroi", 0);
// The default of -1 keeps an unset property apart from one set to 0.
const int kLiteModeAtLoad = property_get_int32("persist.vendor.camera.voalgo.cb.LiteMode", -1);

// Gives the tag's text, or "none" when the lookup fails. The length is capped at eight bytes, so a
// value that fills them without a terminating zero is not read past its end.
std::string FNumber(camera_metadata* meta) {
    void* data = nullptr;
    if (VendorMetadataParser::getVTagValue(meta, "talvex.bokeh.fNumberApplied", &data) != 0)
        return "none";
    return std::string(static_cast<const char*>(data), strnlen(static_cast<const char*>(data), 8));
}

std::string Ev(camera_metadata* meta) {
    void* data = nullptr;
    if (VendorMetadataParser::getTagValue(meta, ANDROID_CONTROL_AE_EXPOSURE_COMPENSATION, &data) !=
        0)
        return "none";
    int32_t value;
    // Copied out because the lookup hands back an untyped pointer, with no promise that it is
    // aligned for an int32_t.
    memcpy(&value, data, sizeof(value));
    return std::to_string(value);
}

// A depth map of 8x6 samples whose left half is unknown and right half 2.5 px.
void WriteDepth(const voalgo2::ImageParams& out) {
    // The map size is fixed whatever the output's size; only mainWidth and mainHeight follow the
    // buffer. The plane must hold the reserved bytes plus 128 bytes of map.
    const uint32_t mapWidth = 8, mapHeight = 6;
    VoDepthMapHeader map{};
    map.magic = VOALGO_DEPTH_MAP_MAGIC;
    map.version = VOALGO_DEPTH_MAP_VERSION;
    map.headerSize = sizeof(map);
    map.width = mapWidth;
    map.height = mapHeight;
    map.disparityScale = 4;
    map.mainWidth = out.width;
    map.mainHeight = out.height;
    uint8_t* plane = out.pAddr[0];
    uint8_t* data = plane + VOALGO_DEPTH_RESERVED_BYTES;
    memcpy(data, &map, sizeof(map));
    for (uint32_t y = 0; y < mapHeight; ++y) {
        for (uint32_t x = 0; x < mapWidth; ++x) {
            // At scale 4 a sample of 10 means 10 / 4 = 2.5 px, and 0 marks the columns 0 to 3 as
            // unknown.
            uint16_t sample = x < mapWidth / 2 ? 0 : 10;
            memcpy(data + sizeof(map) + 2 * (y * mapWidth + x), &sample, 2);
        }
    }
    // The last three words are the focus point (11, 22) and the blur level 3, all different so
    // that a reader that swaps them is noticed.
    const uint32_t header[5] = {128, VOALGO_DEPTH_RESERVED_BYTES, 11, 22, 3};
    memcpy(plane, header, sizeof(header));
    // Header and samples together: 32 + 2 * 8 * 6 = 128 bytes, stored in the word at byte 148
    // where the reader looks for it.
    const uint32_t size = sizeof(map) + 2 * mapWidth * mapHeight;
    memcpy(plane + 148, &size, sizeof(size));
}

// Copies line by line because the two buffers may have different strides. Pictures of different
// sizes are left alone, so the output then keeps what it held. Chroma has half the lines but the
// same bytes per line, since each pair of pixels shares two interleaved bytes. Both images need
// two planes.
void CopyPicture(const voalgo2::ImageParams& from, const voalgo2::ImageParams& to) {
    if (from.width != to.width || from.height != to.height) return;
    for (uint32_t y = 0; y < from.height; ++y)
        memcpy(to.pAddr[0] + size_t(y) * to.planeStride,
               from.pAddr[0] + size_t(y) * from.planeStride, from.width);
    for (uint32_t y = 0; y < from.height / 2; ++y)
        memcpy(to.pAddr[1] + size_t(y) * to.planeStride,
               from.pAddr[1] + size_t(y) * from.planeStride, from.width);
}

// Writes size, stride, slice height, format and plane count with slashes between them, so a padded
// 100x30 buffer starts "100x30/128/32/". The text has no blank, which keeps it a single value in
// the summary.
std::string Describe(const voalgo2::ImageParams& p) {
    char text[160];
    snprintf(text, sizeof(text), "%ux%u/%u/%u/%u/%u", p.width, p.height, p.planeStride,
             p.sliceHeight, p.format, p.numberOfPlanes);
    std::string s = text;
    // The chroma plane must follow the luma plane's storage in these buffers.
    if (p.numberOfPlanes == 2 && p.pAddr[1] != p.pAddr[0] + size_t(p.planeStride) * p.sliceHeight)
        s += "!planes";
    return s;
}

// Keeps the camera id and the callback from initialize for later requests, and counts the requests
// this instance has answered.
class FakePlugin : public voalgo2::PluginWraper {
  public:
    int initialize(voalgo2::CreateInfo* info, voalgo2::VoaNodeInterface node) override {
        mCameraId = info ? info->cameraId : 0;
        mNode = node;
        return 0;
    }

    int processRequest(voalgo2::ProcessRequestInfo* request) override {
        // At least one input is required because front() is used below; a refused request gets -1
        // and no callback.
        if (request == nullptr || request->inputBuffers.empty()) return -1;
        std::string ports, inputs, evs, meta = "all";
        for (const voalgo2::ImageParams& in : request->inputBuffers) {
            ports += (ports.empty() ? "" : ",") + std::to_string(in.portId);
            inputs += (inputs.empty() ? "" : ",") + Describe(in);
            if (in.pMetadata == nullptr) meta = "missing";
            // Only inputs on port 0 add an exposure value, in the order of the buffers, so three
            // such frames give a list of the form "0,-2,2".
            if (in.portId == 0) evs += (evs.empty() ? "" : ",") + Ev(in.pMetadata);
        }
        std::string outputs;
        for (const voalgo2::ImageParams& out : request->outputBuffers)
            outputs += (outputs.empty() ? "" : ",") + Describe(out);
        if (!request->outputBuffers.empty())
            CopyPicture(request->inputBuffers.front(), request->outputBuffers.front());
        // The third output is taken for the depth buffer only when there are exactly three; with
        // fewer or more no map is written.
        if (request->outputBuffers.size() == 3) WriteDepth(request->outputBuffers[2]);
        // The value is only reported in the summary; the method still returns 0 and calls back.
        const int ret = property_get_int32("capbokeh.fake.ret", 0);
        // A warning and an info line, as a library logs them while it works.
        char warning[PROPERTY_VALUE_MAX];
        // property_get returns the length of the value, so an unset or empty property logs
        // nothing.
        if (property_get("capbokeh.fake.warning", warning, "") > 0) {
            __android_log_print(ANDROID_LOG_WARN, "FakeDepth", "%s", warning);
            __android_log_print(ANDROID_LOG_INFO, "FakeDepth", "only an info line");
            // Together with the two lines above this gives two warnings under different tags and
            // one info line, so filtering by tag and by level can be told apart.
            __android_log_print(ANDROID_LOG_WARN, "BOKEH_CAPTURE", "a slow stage's stack");
        }
        char summary[1024];
        // Fields are "name:value" parted by blanks inside braces, the form SummaryField searches.
        // snprintf cuts the text at 1023 characters, so an overlong summary would lose its last
        // fields first.
        snprintf(summary, sizeof(summary),
                 "fake:{count:%d camera:%u frame:%u ts:%s ports:%s inputs:%s outputs:%s meta:%s "
                 "fnumber:%s ev:%s dump:%d debugview:%d drawroi:%d lite:%d ret:%d}",
                 mCount, mCameraId, request->frameNum, request->timeStamp != 0 ? "set" : "zero",
                 ports.c_str(), inputs.c_str(), outputs.c_str(), meta.c_str(),
                 FNumber(request->inputBuffers.front().pMetadata).c_str(), evs.c_str(), kDumpAtLoad,
                 kDebugViewAtLoad, kDrawRoiAtLoad, kLiteModeAtLoad, ret);
        // Counted after the summary is written, so the first request reports count:0.
        ++mCount;
        // The summary lives on this stack frame, so the receiver can use the pointer only during
        // the call and must copy what it keeps.
        if (mNode.resultCallback != nullptr)
            mNode.resultCallback(mNode.owner, request->frameNum, request->timeStamp, summary);
        return 0;
    }

    // Requests of this second form are accepted without any work: no summary, no callback.
    int processRequest(voalgo2::ProcessRequestInfoV2*) override { return 0; }
    int flushRequest(voalgo2::FlushRequestInfo*) override { return 0; }
    int destroy() override { return 0; }
    bool isEnabled(voalgo2::VoaParams) override { return true; }

  private:
    uint32_t mCameraId = 0;
    int mCount = 0;
    voalgo2::VoaNodeInterface mNode{};
};

class FakeProvider : public voalgo2::PluginWraperProvider {
  public:
    // Each call makes a new instance, so its request count starts again at 0.
    voalgo2::PluginWraper* create() const override { return new FakePlugin(); }
    std::string getName() const override { return FAKE_PROVIDER_NAME; }
};

}  // namespace

// C linkage and default visibility export the plain symbol name, so it can be looked up in the
// loaded library. A null host gives false before any provider is created.
extern "C" __attribute__((visibility("default"))) bool connect(voalgo2::ProviderManager* host) {
    return host != nullptr && host->add(new FakeProvider());
}
