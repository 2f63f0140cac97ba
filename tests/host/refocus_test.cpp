// capbokeh refocus: what it refuses, and that it renders the stored picture
// and depth again (the focus itself is judged on the demo in demo_portrait_test).
#include <gtest/gtest.h>

#include <filesystem>

#include "ImageFiles.h"
#include "PortraitFile.h"
#include "host_test_support.h"

using namespace capbokeh;
using capbokeh_test::CaptureFiles;
using capbokeh_test::ProgramResult;
using capbokeh_test::RunCapbokeh;
using capbokeh_test::TempDir;

namespace {

struct Refusal {
    std::string what;
    std::string in;                  // a file of the run's folder, or a path
    std::vector<std::string> extra;  // more options
    int status;
    std::string message;  // IN is the input's path
};

TEST(RefocusTest, WhatCannotBeRefocusedIsRefusedClearly) {
    CaptureFiles files;
    TempDir run;
    ASSERT_EQ(RunCapbokeh(files.runArguments(run.path())).status, 0);
    capbokeh_test::WriteFile(run / "notes.txt", "text");
    const std::vector<Refusal> cases = {
        {"no depth", run / "input.jpg", {}, 1,
         "IN holds no embedded depth map and picture: only a portrait that carries them (GDepth "
         "and GImage) can be refocused"},
        {"not a picture", run / "notes.txt", {}, 1, "cannot read JPEG IN: Not a JPEG file: starts with 0x74 0x65"},
        {"missing", run / "none.jpg", {}, 1, "cannot open IN: No such file or directory"},
        {"focus outside", run / "portrait.jpg", {"--focus", "64,10"}, 2,
         "--focus: 64,10 lies outside the 64x48 picture"},
        {"not a stop", run / "portrait.jpg", {"--fnumber", "3"}, 2,
         "--fnumber: 3 is not one of the lens's stops: 1 1.1 1.2 1.4 1.6 1.8 2 2.2 2.5 2.8 3.2 "
         "3.5 4 4.5 5 5.6 6.3 7.1 8 9 10 11 13 14 16"},
    };
    for (const Refusal& c : cases) {
        TempDir out;
        std::vector<std::string> arguments = {"refocus", "--quiet", "--in", c.in, "--out",
                                              out.path()};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        ProgramResult r = RunCapbokeh(arguments);
        std::string expected = c.message;
        const size_t at = expected.find("IN");
        if (at != std::string::npos) expected.replace(at, 2, c.in);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.err, "capbokeh: " + expected + "\n") << c.what;
        EXPECT_FALSE(std::filesystem::exists(out / "portrait.jpg")) << c.what;
    }
    // Writing beside the portrait would first remove the run's outputs.
    ProgramResult r =
        RunCapbokeh({"refocus", "--in", run / "portrait.jpg", "--out", run.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "capbokeh: refocus: --out must be another folder than the portrait's\n");
    EXPECT_TRUE(std::filesystem::exists(run / "summary.txt"));
}

TEST(RefocusTest, ARefocusedPortraitCanBeRefocusedAgain) {
    CaptureFiles files;
    TempDir run, once, twice;
    ASSERT_EQ(RunCapbokeh(files.runArguments(run.path())).status, 0);
    ProgramResult r = RunCapbokeh({"refocus", "--quiet", "--in", run / "portrait.jpg", "--out",
                                   once.path(), "--focus", "60,20", "--fnumber", "1.4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "capbokeh: done; in " + once.path() + ": portrait.jpg\n");
    r = RunCapbokeh({"refocus", "--quiet", "--in", once / "portrait.jpg", "--out", twice.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    const Picture a = ReadPicture(once / "portrait.jpg"), b = ReadPicture(twice / "portrait.jpg");
    ASSERT_EQ(a.width, 64);
    // The stored focus and f-number are the first refocus's: the same picture again.
    EXPECT_GT(capbokeh_test::Psnr(a, b), 35);
}

// The blur stored with a portrait is the one the plugin rendered (its blur level,
// not the capture's f-number, which may be no stop of the lens), under the
// sysroot's bokeh tuning; refocus keeps it unless given an f-number.
TEST(RefocusTest, TheStoredBlurIsTheOneRenderedAndRefocusKeepsIt) {
    CaptureFiles files;  // f/2.8; the stand-in's depth header gives blur level 3, f/1.4
    TempDir sysroot, run;
    std::filesystem::create_directories(sysroot / "vendor/etc/camera");
    capbokeh_test::WriteFile(sysroot / "vendor/etc/camera/dualcam_bokeh_params_pro.json",
                             R"({"maxRadius": 70})");
    std::vector<std::string> arguments = files.runArguments(run.path());
    arguments.insert(arguments.end(), {"--sysroot", sysroot.path()});
    ASSERT_EQ(RunCapbokeh(arguments).status, 0);
    auto blurAt = [](double fNumber) { return 70 / 4000.0 / fNumber; };
    const PortraitContents stored = ReadPortrait(run / "portrait.jpg");
    ASSERT_TRUE(stored.depth);
    EXPECT_NEAR(stored.fNumber, 2.8, 1e-6);
    EXPECT_NEAR(stored.depth->blurAtInfinity, blurAt(1.4), 1e-6);

    // A portrait from elsewhere: no stored blur, an f-number that is no stop.
    const std::string foreign = run / "foreign.jpg";
    PortraitExtras extras;
    extras.fNumber = 1.7;
    extras.original = stored.original;
    extras.depth = stored.depth;
    extras.depth->blurAtInfinity = 0;
    WritePortrait(foreign, stored.picture, extras);

    const struct {
        std::string what;
        std::string in;
        std::vector<std::string> extra;
        double fNumber;  // of the refocused portrait, and the blur it stores
    } cases[] = {
        {"the stored blur kept", run / "portrait.jpg", {}, 1.4},
        {"another f-number", run / "portrait.jpg", {"--fnumber", "16"}, 16},
        {"no stored blur: the plugin's level for f/1.7", foreign, {}, 3.5},
    };
    for (const auto& c : cases) {
        TempDir out;
        std::vector<std::string> refocus = {"refocus", "--quiet", "--sysroot", sysroot.path(),
                                            "--in", c.in, "--out", out.path()};
        refocus.insert(refocus.end(), c.extra.begin(), c.extra.end());
        ProgramResult r = RunCapbokeh(refocus);
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        const PortraitContents refocused = ReadPortrait(out / "portrait.jpg");
        ASSERT_TRUE(refocused.depth) << c.what;
        EXPECT_NEAR(refocused.fNumber, c.fNumber, 1e-6) << c.what;
        EXPECT_NEAR(refocused.depth->blurAtInfinity, blurAt(c.fNumber), 1e-6) << c.what;
    }
}

}  // namespace
