// The host library: loading plugin libraries, request records, and driving
// plugin objects (a stand-in plugin reports what it received).
#include <gtest/gtest.h>

#include <string.h>

#include <thread>

#include "CaptureMetadata.h"
#include "DepthOutput.h"
#include "HostError.h"
#include "PluginHost.h"
#include "host_test_support.h"

using namespace capbokeh;

namespace {

std::string LoadError(const std::string& path) {
    try {
        PluginHost host(path);
    } catch (const HostError& error) {
        return error.what();
    }
    // Empty means the library loaded, so it never equals an expected reason.
    return "";
}

TEST(PluginHostTest, LibrariesThatAreNotThePluginAreRefusedWithTheReason) {
    EXPECT_EQ(LoadError("/nonexistent/plugin.so"),
              "plugin library /nonexistent/plugin.so does not exist");
    EXPECT_EQ(LoadError(LOG_LIBRARY), std::string(LOG_LIBRARY) + " has no connect entry point");
    EXPECT_EQ(LoadError(OTHER_PLUGIN),
              std::string(OTHER_PLUGIN) +
                  " registers no plugin provider named com.talvex.plugin.capbokeh");
    capbokeh_test::TempDir dir;
    capbokeh_test::WriteFile(dir / "fake.so", "not a library");
    // Only the start is compared; the rest of the message is left open.
    EXPECT_EQ(LoadError(dir / "fake.so").rfind("cannot load " + (dir / "fake.so") + ": ", 0), 0u);
}

TEST(PluginHostTest, TheDefaultPathIsThePluginBesideTheProgram) {
    EXPECT_EQ(DefaultPluginPath(), CAPBOKEH_PLUGIN_PATH);
}

TEST(PluginHostTest, TheRealPluginLoadsAndItsObjectsLiveAndDie) {
    PluginHost host(DefaultPluginPath());
    for (uint32_t camera : {0u, 17u}) {
        // The object is destroyed at the end of each pass, while the host that made it is still
        // alive.
        std::unique_ptr<PluginObject> object = host.createObject(camera);
        EXPECT_EQ(object->initializeResult(), 0);
    }
}

struct Inputs {
    Inputs(size_t mains, bool md) {
        for (size_t i = 0; i < mains; ++i)
            frames.push_back(PictureToYuv(capbokeh_test::NoisePicture(64, 48, 3, unsigned(i))));
        aux = PictureToYuv(capbokeh_test::NoisePicture(32, 24, 3, 99));
        // Without md the image stays default-constructed, and callers pass a null md frame
        // instead.
        if (md) mdImage = PictureToYuv(capbokeh_test::NoisePicture(64, 48, 1, 7));
    }
    std::vector<HostImage> frames;
    HostImage aux;
    HostImage mdImage;
};

TEST(PluginHostTest, RequestsListInputsByPortWithTheirBuffersAndMetadata) {
    Inputs in(3, true);
    CaptureDescription capture;
    CaptureMetadata metadata(capture, {64, 48}, 3);
    std::vector<Frame> mains;
    // A frame holds a pointer to the image, not a copy, so in.frames must not be resized from here
    // on.
    for (size_t i = 0; i < 3; ++i) mains.push_back({&in.frames[i], metadata.main(i)});
    Frame md{&in.mdImage, metadata.md()};
    std::vector<HostImage> outputs = MakeOutputs(64, 48, 3);
    std::vector<HostImage*> outs = {&outputs[0], &outputs[1], &outputs[2]};
    voalgo2::ProcessRequestInfo request =
        BuildRequest(mains, {&in.aux, metadata.aux()}, &md, outs, 42, 123456789);

    EXPECT_EQ(request.frameNum, 42u);
    EXPECT_EQ(request.timeStamp, 123456789u);
    ASSERT_EQ(request.inputBuffers.size(), 5u);
    // All main frames share port 0, the aux frame is on port 1 and the md frame on port 2, in that
    // order.
    const uint32_t ports[] = {0, 0, 0, 1, 2};
    const HostImage* images[] = {&in.frames[0], &in.frames[1], &in.frames[2], &in.aux, &in.mdImage};
    camera_metadata* blocks[] = {metadata.main(0), metadata.main(1), metadata.main(2),
                                 metadata.aux(), metadata.md()};
    for (size_t i = 0; i < 5; ++i) {
        const voalgo2::ImageParams& p = request.inputBuffers[i];
        EXPECT_EQ(p.portId, ports[i]) << i;
        EXPECT_EQ(p.format, 35u) << i;
        EXPECT_EQ(p.width, images[i]->width()) << i;
        EXPECT_EQ(p.planeStride, images[i]->stride()) << i;
        EXPECT_EQ(p.sliceHeight, images[i]->sliceHeight()) << i;
        EXPECT_EQ(p.numberOfPlanes, 2u) << i;
        // Equal addresses show that the request refers to the images' own memory, so the images
        // must stay alive until it has been processed.
        EXPECT_EQ(p.pAddr[0], images[i]->plane(0)) << i;
        EXPECT_EQ(p.pAddr[1], images[i]->plane(1)) << i;
        EXPECT_EQ(p.pMetadata, blocks[i]) << i;
    }
    ASSERT_EQ(request.outputBuffers.size(), 3u);
    EXPECT_EQ(request.outputBuffers[0].format, 35u);
    EXPECT_EQ(request.outputBuffers[1].format, 35u);
    const voalgo2::ImageParams& depth = request.outputBuffers[2];
    EXPECT_EQ(depth.format, 0x20363159u);
    EXPECT_EQ(depth.numberOfPlanes, 1u);
    EXPECT_EQ(depth.width, 64u);
    EXPECT_EQ(depth.height, 48u);
    // The depth output holds the 152-byte header and a map of the main size.
    EXPECT_GE(uint64_t(depth.planeStride) * depth.height, 152u + 64u * 48u * 2u);

    // The smallest request: a null md adds no input buffer, leaving one main and one aux.
    voalgo2::ProcessRequestInfo plain =
        BuildRequest({mains[0]}, {&in.aux, metadata.aux()}, nullptr, {&outputs[0]}, 1, 2);
    ASSERT_EQ(plain.inputBuffers.size(), 2u);
    EXPECT_EQ(plain.inputBuffers[1].portId, 1u);
    EXPECT_EQ(plain.outputBuffers.size(), 1u);
    // The tests use one output or three; a count of two is refused.
    EXPECT_THROW(MakeOutputs(64, 48, 2), HostError);
}

std::string Field(const std::string& summary, const std::string& name) {
    return capbokeh_test::SummaryField(summary, name);
}

TEST(PluginHostTest, AStandInPluginReceivesTheRequestAndHandsBackItsSummary) {
    Inputs in(3, false);
    CaptureDescription capture;
    capture.fNumber = 2.8;
    // Returned below as the ev field, one value per main frame in the same order.
    capture.exposures = {0, -2, 2};
    CaptureMetadata metadata(capture, {64, 48}, 3);
    std::vector<Frame> mains;
    for (size_t i = 0; i < 3; ++i) mains.push_back({&in.frames[i], metadata.main(i)});
    std::vector<HostImage> outputs = MakeOutputs(64, 48, 3);
    std::vector<HostImage*> outs = {&outputs[0], &outputs[1], &outputs[2]};

    PluginHost host(FAKE_PLUGIN);
    std::unique_ptr<PluginObject> object = host.createObject(771);
    ASSERT_EQ(object->initializeResult(), 0);
    voalgo2::ProcessRequestInfo request =
        BuildRequest(mains, {&in.aux, metadata.aux()}, nullptr, outs, 7, 99);
    ASSERT_EQ(object->process(&request), 0);

    std::vector<RequestSummary> summaries = object->summaries();
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].frameNum, 7u);
    EXPECT_EQ(summaries[0].timeStamp, 99u);
    const std::string& text = summaries[0].text;
    EXPECT_EQ(Field(text, "camera"), "771");
    EXPECT_EQ(Field(text, "ports"), "0,0,0,1");
    // Each entry reads size/stride/slice height/format/planes. The 32x24 aux frame has stride 64
    // and slice height 32, so padding must not be taken for picture.
    EXPECT_EQ(Field(text, "inputs"),
              "64x48/64/48/35/2,64x48/64/48/35/2,64x48/64/48/35/2,32x24/64/32/35/2");
    EXPECT_EQ(Field(text, "outputs"), "64x48/64/48/35/2,64x48/64/48/35/2,64x48/192/48/540422489/1");
    EXPECT_EQ(Field(text, "meta"), "all");
    EXPECT_EQ(Field(text, "fnumber"), "2.8");
    EXPECT_EQ(Field(text, "ev"), "0,-2,2");

    // The stand-in copied the first main frame into the main output and left a map.
    for (uint32_t y = 0; y < 48; ++y)
        ASSERT_EQ(0, memcmp(outputs[0].line(0, y), in.frames[0].line(0, y), 64)) << y;
    // The map's size is read from the output's contents: 8 wide here, although the buffer was made
    // for a 64-pixel-wide picture.
    DepthOutput depth = ReadDepthOutput(outputs[2]);
    EXPECT_EQ(depth.width, 8u);
    EXPECT_EQ(depth.focusX, 11);
}

TEST(PluginHostTest, WithoutACallbackNoSummaryArrives) {
    Inputs in(1, false);
    CaptureMetadata metadata(CaptureDescription{}, {64, 48}, 1);
    std::vector<HostImage> outputs = MakeOutputs(64, 48, 1);
    PluginHost host(FAKE_PLUGIN);
    // The false argument leaves out the callback. Processing still succeeds, but the summary has
    // no way back.
    std::unique_ptr<PluginObject> object = host.createObject(0, false);
    voalgo2::ProcessRequestInfo request =
        BuildRequest({{&in.frames[0], metadata.main(0)}}, {&in.aux, metadata.aux()}, nullptr,
                     {&outputs[0]}, 1, 1);
    EXPECT_EQ(object->process(&request), 0);
    EXPECT_TRUE(object->summaries().empty());
}

TEST(PluginHostTest, ObjectsOnSeveralThreadsKeepTheirOwnRequestsApart) {
    Inputs in(1, false);
    CaptureMetadata metadata(CaptureDescription{}, {64, 48}, 1);
    PluginHost host(FAKE_PLUGIN);
    constexpr int kObjects = 4, kRequests = 5;
    std::vector<std::unique_ptr<PluginObject>> objects;
    // All objects exist before the first thread starts, so the vector does not move while threads
    // index it.
    for (int k = 0; k < kObjects; ++k) objects.push_back(host.createObject());
    std::vector<std::thread> threads;
    for (int k = 0; k < kObjects; ++k) {
        // k is captured by value because the loop goes on changing it; the inputs and metadata are
        // shared by reference, while each thread makes its own outputs.
        threads.emplace_back([&, k] {
            std::vector<HostImage> outputs = MakeOutputs(64, 48, 1);
            for (int r = 0; r < kRequests; ++r) {
                voalgo2::ProcessRequestInfo request =
                    BuildRequest({{&in.frames[0], metadata.main(0)}}, {&in.aux, metadata.aux()},
                                 nullptr, {&outputs[0]}, uint32_t(k * 100 + r), 1);
                objects[size_t(k)]->process(&request);
            }
        });
    }
    // Joining first ensures that every request has been issued before the summaries are read, and
    // that no thread outlives the locals it refers to.
    for (std::thread& t : threads) t.join();
    for (int k = 0; k < kObjects; ++k) {
        std::vector<RequestSummary> summaries = objects[size_t(k)]->summaries();
        ASSERT_EQ(summaries.size(), size_t(kRequests));
        for (int r = 0; r < kRequests; ++r) {
            EXPECT_EQ(summaries[size_t(r)].frameNum, uint32_t(k * 100 + r));
            // The count starts at 0 for each object, so a counter shared between objects would
            // give other numbers.
            EXPECT_EQ(Field(summaries[size_t(r)].text, "count"), std::to_string(r));
        }
    }
}

}  // namespace
