// Decoding a request's depth output into disparity.png and depth.png.
#include <gtest/gtest.h>

#include <functional>

#include <string.h>

#include <VoalgoCaptureDepth.h>

#include "DepthOutput.h"
#include "HostError.h"

using namespace capbokeh;

namespace {

// A depth output as the plugin and the depth library leave it.
class DepthBuffer {
  public:
    // Lays out the plane as a 152-byte plugin header, then the 32-byte map header, then the
    // samples as 16-bit values. The samples are copied as given, so their count must match
    // mapWidth * mapHeight for the output to be consistent.
    DepthBuffer(uint32_t mapWidth, uint32_t mapHeight, uint32_t scale,
                const std::vector<uint16_t>& samples)
        : image(kFormatY16, 64, 48) {
        VoDepthMapHeader map{};
        map.magic = VOALGO_DEPTH_MAP_MAGIC;
        map.version = VOALGO_DEPTH_MAP_VERSION;
        map.headerSize = sizeof(map);
        map.width = mapWidth;
        map.height = mapHeight;
        map.disparityScale = scale;
        map.mainWidth = 64;
        map.mainHeight = 48;
        uint8_t* plane = image.plane(0);
        memcpy(plane + 152, &map, sizeof(map));
        memcpy(plane + 152 + sizeof(map), samples.data(), samples.size() * 2);
        // Words 0 and 4 are the constants the reader checks before it accepts the header. Bytes 8,
        // 12 and 16 come back as focusX, focusY and blurLevel, and their values differ so that a
        // mix-up shows.
        setWord(0, 128);
        setWord(4, 152);
        setWord(8, 31);
        setWord(12, 17);
        setWord(16, 5);
        // The last word of the header counts the map header as well as the samples: four samples
        // give 32 + 8 = 40 bytes.
        setWord(148, uint32_t(sizeof(map) + samples.size() * 2));
    }
    void setWord(size_t at, uint32_t value) { memcpy(image.plane(0) + at, &value, 4); }
    // Offsets here count from the start of the map header, so word 0 is its magic, 8 its width, 16
    // its scale and 28 the place of the confidences.
    void setMapWord(size_t at, uint32_t value) { setWord(152 + at, value); }

    HostImage image;
};

TEST(DepthOutputTest, ReadsThePluginHeaderAndTheMap) {
    DepthBuffer buffer(2, 2, 4, {0, 4, 8, 12});
    DepthOutput depth = ReadDepthOutput(buffer.image);
    EXPECT_EQ(depth.focusX, 31);
    EXPECT_EQ(depth.focusY, 17);
    EXPECT_EQ(depth.blurLevel, 5);
    EXPECT_EQ(depth.depthBytes, 32u + 8u);
    EXPECT_EQ(depth.width, 2u);
    EXPECT_EQ(depth.height, 2u);
    EXPECT_EQ(depth.disparityScale, 4u);
    EXPECT_EQ(depth.mainWidth, 64u);
    EXPECT_EQ(depth.samples, (std::vector<uint16_t>{0, 4, 8, 12}));
}

// The MD engine reads the header's last word and then clears all 152 bytes: the
// map behind them is still the depth library's, its size given by its own header.
TEST(DepthOutputTest, AClearedHeaderLeavesTheMapBehindItReadable) {
    DepthBuffer buffer(2, 2, 4, {0, 4, 8, 12});
    // This also wipes the size word at byte 148, so the reader can no longer take the 40 bytes
    // from there and has to work them out from the map header. Focus and blur level are lost and
    // read as 0.
    memset(buffer.image.plane(0), 0, 152);
    DepthOutput depth = ReadDepthOutput(buffer.image);
    EXPECT_TRUE(depth.headerCleared);
    EXPECT_EQ(depth.focusX, 0);
    EXPECT_EQ(depth.blurLevel, 0);
    EXPECT_EQ(depth.width, 2u);
    EXPECT_EQ(depth.samples, (std::vector<uint16_t>{0, 4, 8, 12}));
    // Cleared, with no map behind it: the depth stage never wrote one.
    buffer.setMapWord(0, 0);
    try {
        ReadDepthOutput(buffer.image);
        // Reached only when nothing was thrown; without it an accepted buffer would pass the test
        // silently.
        ADD_FAILURE() << "accepted a cleared header with no map";
    } catch (const HostError& error) {
        EXPECT_STREQ(error.what(), "depth output: no depth header (the depth stage did not finish)");
    }
}

// One way to spoil a valid buffer: damage edits a single word, and message is the complete error
// text expected for it.
struct Damage {
    const char* what;
    std::function<void(DepthBuffer&)> damage;
    std::string message;
};

TEST(DepthOutputTest, InconsistentOutputsAreRefusedWithTheReason) {
    // The first case clears only word 0, so it is refused although a fully cleared header is
    // accepted. 6144 bytes is 64 * 2 * 48, too much once the data starts at byte 152, and 8 bytes
    // is less than the 32 of a map header. A width of 3 with height 2 needs 32 + 3 * 2 * 2 = 44
    // bytes, more than the 40 stated.
    const std::vector<Damage> cases = {
        {"no header", [](DepthBuffer& b) { b.setWord(0, 0); },
         "depth output: no depth header (the depth stage did not finish)"},
        {"wrong header length", [](DepthBuffer& b) { b.setWord(4, 100); },
         "depth output: no depth header (the depth stage did not finish)"},
        {"size beyond the buffer", [](DepthBuffer& b) { b.setWord(148, 64 * 2 * 48); },
         "depth output: the header gives 6144 bytes of depth data, which the buffer cannot hold"},
        {"size below a map header", [](DepthBuffer& b) { b.setWord(148, 8); },
         "depth output: the header gives 8 bytes of depth data, which the buffer cannot hold"},
        {"foreign map", [](DepthBuffer& b) { b.setMapWord(0, 0x12345678); },
         "depth output: not a depth map of version 1 or 2"},
        {"samples beyond the size", [](DepthBuffer& b) { b.setMapWord(8, 3); },
         "depth output: the depth map's header does not fit its 40 bytes"},
        {"zero scale", [](DepthBuffer& b) { b.setMapWord(16, 0); },
         "depth output: the depth map's header does not fit its 40 bytes"},
    };
    for (const Damage& c : cases) {
        // A fresh buffer for each case keeps one damage from hiding behind the previous one.
        DepthBuffer buffer(2, 2, 4, {0, 4, 8, 12});
        c.damage(buffer);
        try {
            ReadDepthOutput(buffer.image);
            ADD_FAILURE() << "accepted: " << c.what;
        } catch (const HostError& error) {
            EXPECT_EQ(error.what(), c.message) << c.what;
        }
    }
}

TEST(DepthOutputTest, ConfidencesAreReadWhereTheMapPlacesThem) {
    // Version 2: confidences after the samples; version 1: its last word is reserved.
    struct Case {
        uint32_t version;
        uint32_t offset;
        std::vector<uint8_t> expected;
    };
    // Offsets count from the start of the map header: 32 bytes of header and 8 of samples put the
    // confidences at 40. Offset 0 in version 2 means there are none, and version 1 ignores the
    // word whatever it holds.
    for (const Case& c : {Case{2, 40, {0, 7, 9, 255}}, Case{2, 0, {}}, Case{1, 40, {}}}) {
        DepthBuffer buffer(2, 2, 4, {0, 4, 8, 12});
        const uint8_t confidence[4] = {0, 7, 9, 255};
        memcpy(buffer.image.plane(0) + 152 + 40, confidence, 4);
        // 32 bytes of header, 8 of samples and 4 of confidences; with the constructor's 40 the
        // confidences would lie outside the stated size.
        buffer.setWord(148, 44);
        // Version and header size share this word: the version in the low 16 bits, the size 32 in
        // the high 16.
        buffer.setMapWord(4, c.version | (32u << 16));
        buffer.setMapWord(28, c.offset);
        DepthOutput depth = ReadDepthOutput(buffer.image);
        EXPECT_EQ(depth.confidence, c.expected) << "version " << c.version << " at " << c.offset;
        EXPECT_EQ(depth.samples, (std::vector<uint16_t>{0, 4, 8, 12}));
    }
    // The size word stays at 40 here. Offset 38 falls inside the last sample, which ends at 40,
    // and four confidences from 40 would end at 44.
    DepthBuffer past(2, 2, 4, {0, 4, 8, 12});
    past.setMapWord(28, 38);  // over the samples
    EXPECT_THROW(ReadDepthOutput(past.image), HostError);
    past.setMapWord(28, 40);  // beyond the 40 bytes the header gives
    EXPECT_THROW(ReadDepthOutput(past.image), HostError);
}

TEST(DepthOutputTest, DisparityIsRescaledToSixteenthsAndUnknownStaysZero) {
    // Left column unknown, right column 2 px (scale 4: sample 8).
    DepthBuffer buffer(2, 1, 4, {0, 8});
    // Sample 8 at scale 4 is 2 px, which is 2 * 16 = 32 in sixteenths. Eight pixels share two
    // samples, so pixel x sits at (x + 0.5) / 4 - 0.5: x = 1 gives -0.125 and sees only the
    // unknown sample, while x = 2 gives 0.125 and already reaches the known one.
    Picture16 disparity = DisparityPicture(ReadDepthOutput(buffer.image), 8, 2);
    ASSERT_EQ(disparity.width, 8);
    ASSERT_EQ(disparity.height, 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 8; ++x) {
            // Pixels that see only the unknown sample stay unknown; the others
            // take the known value alone, never a blend with "unknown".
            uint16_t expected = x < 4 ? 0 : 32;
            if (x == 2 || x == 3) expected = 32;  // their right neighbour is known
            EXPECT_EQ(disparity.at(x, y), expected) << x << "," << y;
        }
    }
}

TEST(DepthOutputTest, DisparityInterpolatesBetweenKnownSamples) {
    DepthBuffer buffer(2, 1, 16, {160, 320});
    // Scale 16 leaves the values as they are. The four pixels sit at -0.25, 0.25, 0.75 and 1.25
    // between the two samples: the outer ones clamp to 160 and 320, and the inner ones blend to
    // 160 + 0.25 * 160 = 200 and 160 + 0.75 * 160 = 280.
    Picture16 disparity = DisparityPicture(ReadDepthOutput(buffer.image), 4, 1);
    EXPECT_EQ(disparity.pixels, (std::vector<uint16_t>{160, 200, 280, 320}));
}

TEST(DepthOutputTest, DepthPictureMakesNearBrightAndUnknownBlack) {
    Picture16 disparity(4, 1);
    // Brightness is relative to the largest disparity, here 400: 100 gives 255 * 100 / 400 =
    // 63.75, rounded to 64, and 200 gives 127.5, rounded to 128.
    disparity.pixels = {0, 100, 200, 400};
    Picture depth = DepthPicture(disparity);
    EXPECT_EQ(depth.channels, 1);
    EXPECT_EQ(depth.pixels, (std::vector<uint8_t>{0, 64, 128, 255}));
    // With no known pixel the largest disparity is 0, and the picture must come out black rather
    // than be scaled by it.
    Picture16 unknown(3, 1);
    EXPECT_EQ(DepthPicture(unknown).pixels, (std::vector<uint8_t>{0, 0, 0}));
}

}  // namespace
