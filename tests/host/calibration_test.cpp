// The calibration file written for a rig: every camera-model field in place, and
// the plain values where the rig gives none.
#include <gtest/gtest.h>

#include <string.h>

#include <VoalgoCaptureDepth.h>

#include "Calibration.h"
#include "SyntheticScene.h"

using namespace capbokeh;

namespace {

VoDepthCalibration Decode(const std::array<uint8_t, VOALGO_CALIB_SIZE>& blob) {
    VoDepthCalibration c;
    memcpy(&c, blob.data(), sizeof(c));
    return c;
}

TEST(CalibrationTest, TheBlobCarriesEveryFieldOfTheRig) {
    RigDescription rig;
    rig.baselineMm = 14;
    rig.focalPx = 1280;
    rig.auxFocalPx = 592;  // 0.74 of an 800-wide aux: a wider field than main's 0.8
    rig.verticalOffsetPx = 2.5;
    rig.rollDeg = 0.3;
    rig.nearestMm = 100;
    rig.auxExposureRatio = 0.9;
    rig.auxGainR = 1.06;
    rig.auxGainB = 0.93;
    rig.mainVignetting = 0.8;
    rig.auxVignetting = 0.7;
    rig.noiseSigmaIso100 = 0.9;
    const VoDepthCalibration c = Decode(CalibrationBlob(rig, {1600, 1200}, {800, 600}));
    EXPECT_EQ(c.magic, VOALGO_CALIB_MAGIC);
    EXPECT_EQ(c.version, 2u);
    EXPECT_EQ(c.calibWidth, 1600u);
    EXPECT_EQ(c.calibHeight, 1200u);
    EXPECT_FLOAT_EQ(c.baselineMm, 14);
    EXPECT_FLOAT_EQ(c.focalLengthPx, 1280);
    // An aux pixel is 1280 / 592 main pixels; the centres meet, aux 2.5 px lower.
    const double k = 1280.0 / 592;
    EXPECT_FLOAT_EQ(c.auxScale, float(k * 800 / 1600));
    EXPECT_FLOAT_EQ(c.auxOffsetX, float(799.5 - k * 399.5));
    EXPECT_FLOAT_EQ(c.auxOffsetY, float(599.5 - k * 299.5 + 2.5));
    EXPECT_FLOAT_EQ(c.auxRollDeg, 0.3f);
    EXPECT_FLOAT_EQ(c.nearestMm, 100);
    EXPECT_FLOAT_EQ(c.auxExposureRatio, 0.9f);
    EXPECT_FLOAT_EQ(c.auxGainR, 1.06f);
    EXPECT_FLOAT_EQ(c.auxGainB, 0.93f);
    EXPECT_FLOAT_EQ(c.mainVignetting, 0.8f);
    EXPECT_FLOAT_EQ(c.auxVignetting, 0.7f);
    EXPECT_FLOAT_EQ(c.noiseSigmaIso100, 0.9f);
}

TEST(CalibrationTest, FieldsTheRigLacksAreThoseOfACentredRig) {
    const VoDepthCalibration c = Decode(CalibrationBlob({}, {4000, 3000}, {2000, 1500}));
    EXPECT_FLOAT_EQ(c.focalLengthPx, 3200);
    EXPECT_FLOAT_EQ(c.baselineMm, 12);
    EXPECT_FLOAT_EQ(c.auxScale, 1);  // the same field at half the pixels
    EXPECT_NEAR(c.auxOffsetX, 0.5, 1e-4);  // pixel centres: aux 0 covers main 0 and 1
    EXPECT_NEAR(c.auxOffsetY, 0.5, 1e-4);
    EXPECT_EQ(c.auxRollDeg, 0);
    EXPECT_EQ(c.nearestMm, 0);
    EXPECT_EQ(c.auxExposureRatio, 1);
    EXPECT_EQ(c.auxGainR, 1);
    EXPECT_EQ(c.auxGainB, 1);
    EXPECT_EQ(c.mainVignetting, 1);
    EXPECT_EQ(c.auxVignetting, 1);
    EXPECT_EQ(c.noiseSigmaIso100, 0);
}

TEST(CalibrationTest, EachSceneWritesItsOwnRig) {
    for (const char* name : {"portrait", "night", "closeup", "backlit"}) {
        SceneOptions options;
        options.scene = name;
        options.main = {640, 480};
        options.hdr = false;
        options.ideal = false;
        const SyntheticCapture s = RenderScene(options);
        const VoDepthCalibration c = Decode(CalibrationBlob(s.rig.description, s.rig.main, s.rig.aux));
        EXPECT_EQ(c.calibWidth, 640u) << name;
        // The aux camera has its own resolution, offset and roll, as a real module drifts.
        EXPECT_LT(s.rig.aux.width, 640u) << name;
        EXPECT_GT(fabs(c.auxRollDeg), 0.05) << name;
        EXPECT_LE(fabs(c.auxRollDeg), 0.3 + 1e-6) << name;
        EXPECT_LE(fabs(*s.rig.description.verticalOffsetPx), 3 * 640 / 4000.0 + 1e-9) << name;
        EXPECT_NE(c.auxExposureRatio, 1) << name;
        EXPECT_LT(c.mainVignetting, 1) << name;
        EXPECT_GT(c.noiseSigmaIso100, 0) << name;
        // depth = focal x baseline / disparity gives back the focus distance.
        EXPECT_NEAR(c.focalLengthPx * c.baselineMm / s.rig.disparityAt(s.lens.focusMm),
                    s.lens.focusMm, 1e-6 * s.lens.focusMm);
    }
}

TEST(CalibrationTest, AGivenMisalignmentReplacesTheScenesOwn) {
    // The bench's worst-case rig: the offset scales with the width, the roll does not,
    // and the aux picture is rendered through it.
    SceneOptions options;
    options.scene = "closeup";
    options.main = {640, 480};
    options.hdr = false;
    options.ideal = false;
    const SyntheticCapture own = RenderScene(options);
    options.auxOffsetPx = -3.0;
    options.auxRollDeg = 0.3;
    const SyntheticCapture moved = RenderScene(options);
    const VoDepthCalibration c =
        Decode(CalibrationBlob(moved.rig.description, moved.rig.main, moved.rig.aux));
    EXPECT_NEAR(*moved.rig.description.verticalOffsetPx, -3.0 * 640 / 4000, 1e-9);
    EXPECT_FLOAT_EQ(c.auxRollDeg, 0.3f);
    EXPECT_NE(c.auxRollDeg, float(*own.rig.description.rollDeg));
    EXPECT_NE(own.aux.pixels, moved.aux.pixels);
    EXPECT_EQ(own.mains[0].pixels, moved.mains[0].pixels);
}

}  // namespace
