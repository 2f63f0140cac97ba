// The capture description: every field read, written back, and the messages of bad input.
#include <gtest/gtest.h>

#include <functional>

#include "CaptureDescription.h"
#include "HostError.h"
#include "host_test_support.h"

using namespace capbokeh;

namespace {

// Several tests share this text and depend on its numbers. The second face ends at x 150 and y
// 180, and there are three exposures; the checks against picture size and frame count are built
// around exactly those edges, so changing them here means changing those tests.
const char kFullCapture[] = R"({
  "fNumber": 2.8, "iso": 800, "orientation": 270,
  "faces": [{"left": 10, "top": 20, "width": 30, "height": 40},
            {"left": 100, "top": 120, "width": 50, "height": 60}],
  "focusRegion": {"left": 12, "top": 24, "width": 20, "height": 22},
  "afState": "passive-focused",
  "hdr": {"enabled": true, "exposures": [0, -2, 2]},
  "mdMode": 2, "thermalLevel": 5, "superNight": true,
  "beauty": {"mode": 3, "slimFaceRatio": 30, "lipsRatio": 10},
  "zoomRatio": 2.0,
  "activeArray": {"left": 8, "top": 4, "width": 4000, "height": 3000},
  "focusDistanceCm": 120, "laserDistanceMm": 1150, "fallback": -1,
  "mainSize": {"width": 1600, "height": 1200}, "auxSize": {"width": 800, "height": 600},
  "rig": {"baselineMm": 14, "focalPx": 1280, "auxFocalPx": 592, "verticalOffsetPx": -2.5,
          "rollDeg": 0.3, "nearestMm": 100, "auxExposureRatio": 0.9, "auxGainR": 1.06,
          "auxGainB": 0.93, "mainVignetting": 0.8, "auxVignetting": 0.7,
          "noiseSigmaIso100": 0.9}
})";

TEST(CaptureDescriptionTest, ReadsEveryField) {
    CaptureDescription c = ParseCapture(kFullCapture, "c.json");
    EXPECT_DOUBLE_EQ(c.fNumber, 2.8);
    EXPECT_EQ(c.iso, 800);
    EXPECT_EQ(c.orientation, 270);
    // Fatal on purpose: the next check indexes the second face.
    ASSERT_EQ(c.faces.size(), 2u);
    EXPECT_EQ(c.faces[1], (Rect{100, 120, 50, 60}));
    EXPECT_EQ(c.focusRegion, (Rect{12, 24, 20, 22}));
    // The name is stored as its number, counted from 0 in the order the error message for an
    // unknown state lists them: inactive 0, passive-scan 1, passive-focused 2.
    EXPECT_EQ(c.afState, 2);
    EXPECT_TRUE(c.hdrEnabled);
    EXPECT_EQ(c.exposures, (std::vector<int>{0, -2, 2}));
    EXPECT_EQ(c.mdMode, 2);
    EXPECT_EQ(c.thermalLevel, 5);
    EXPECT_TRUE(c.superNight);
    EXPECT_EQ(c.beautyMode, 3);
    // Sliders are given by name but stored by slot, slimFaceRatio in 2 and lipsRatio in 5. Those
    // not named stay 0, and mode is kept apart in beautyMode.
    EXPECT_EQ(c.beauty, (std::array<int, 8>{0, 0, 30, 0, 0, 10, 0, 0}));
    EXPECT_TRUE(c.beautyOn());
    EXPECT_DOUBLE_EQ(c.zoomRatio, 2.0);
    EXPECT_EQ(c.activeArray, (Rect{8, 4, 4000, 3000}));
    EXPECT_EQ(c.focusDistanceCm, 120);
    EXPECT_EQ(c.laserDistanceMm, 1150);
    EXPECT_EQ(c.fallback, -1);
    EXPECT_EQ(c.mainSize, (Size{1600, 1200}));
    EXPECT_EQ(c.auxSize, (Size{800, 600}));
    ASSERT_TRUE(c.rig);
    EXPECT_EQ(c.rig->baselineMm, 14.0);
    EXPECT_EQ(c.rig->focalPx, 1280.0);
    EXPECT_EQ(c.rig->auxFocalPx, 592.0);
    EXPECT_EQ(c.rig->verticalOffsetPx, -2.5);
    EXPECT_EQ(c.rig->rollDeg, 0.3);
    EXPECT_EQ(c.rig->nearestMm, 100.0);
    EXPECT_EQ(c.rig->auxExposureRatio, 0.9);
    EXPECT_EQ(c.rig->auxGainR, 1.06);
    EXPECT_EQ(c.rig->auxGainB, 0.93);
    EXPECT_EQ(c.rig->mainVignetting, 0.8);
    EXPECT_EQ(c.rig->auxVignetting, 0.7);
    EXPECT_EQ(c.rig->noiseSigmaIso100, 0.9);
}

// A rig that is present but partly filled differs from no rig at all: fields left out stay unset
// and must not be written out as though the user had given them.
TEST(CaptureDescriptionTest, ARigMayGiveAnyOfItsFields) {
    CaptureDescription c = ParseCapture(R"({"rig": {"rollDeg": -0.2}})", "c.json");
    ASSERT_TRUE(c.rig);
    EXPECT_EQ(c.rig->rollDeg, -0.2);
    EXPECT_FALSE(c.rig->baselineMm);
    EXPECT_FALSE(c.rig->focalPx);
    // Writing, reading and writing again must give the same text, which shows that an unset field
    // does not turn into a value on the way.
    EXPECT_EQ(CaptureToJson(ParseCapture(CaptureToJson(c), "again.json")), CaptureToJson(c));
    // The braces directly around rollDeg are part of the match, so any other rig field in the
    // output would make it fail.
    EXPECT_NE(CaptureToJson(c).find("\"rig\": {\n    \"rollDeg\": -0.2\n  }"), std::string::npos)
        << CaptureToJson(c);
    EXPECT_FALSE(ParseCapture("{}", "c.json").rig);
}

TEST(CaptureDescriptionTest, AnEmptyObjectGivesThePlainCapture) {
    CaptureDescription c = ParseCapture("{}", "c.json");
    EXPECT_DOUBLE_EQ(c.fNumber, 2.0);
    EXPECT_EQ(c.iso, 100);
    EXPECT_TRUE(c.faces.empty());
    EXPECT_FALSE(c.focusRegion);
    EXPECT_FALSE(c.hdrEnabled);
    EXPECT_FALSE(c.beautyOn());
    EXPECT_FALSE(c.activeArray);
    // Frames without a listed exposure read as 0, even frame 5, so a caller may ask for any of
    // these frames without checking the list first.
    EXPECT_EQ(c.exposure(0), 0);
    EXPECT_EQ(c.exposure(5), 0);
}

TEST(CaptureDescriptionTest, WrittenDescriptionsReadBackTheSame) {
    CaptureDescription c = ParseCapture(kFullCapture, "c.json");
    CaptureDescription again = ParseCapture(CaptureToJson(c), "again.json");
    // Equal texts alone do not prove much: a field the writer forgot would be missing from both
    // and still match. The direct comparisons below catch that for the fields they name.
    EXPECT_EQ(CaptureToJson(again), CaptureToJson(c));
    EXPECT_EQ(again.faces, c.faces);
    EXPECT_EQ(again.afState, c.afState);
    EXPECT_EQ(again.beauty, c.beauty);
    EXPECT_EQ(again.auxSize, c.auxSize);
    ASSERT_TRUE(again.rig);
    EXPECT_EQ(again.rig->rollDeg, c.rig->rollDeg);

    // The same round trip through a file, which must lose nothing compared with parsing the text
    // in memory.
    capbokeh_test::TempDir dir;
    WriteCapture(dir / "capture.json", c);
    EXPECT_EQ(CaptureToJson(ReadCapture(dir / "capture.json")), CaptureToJson(c));
}

// A rejected input with the complete message it must produce. The whole text is compared, so
// rewording an error in the parser means updating its case here.
struct BadCapture {
    std::string json;
    std::string message;
};

// Messages start with the name passed to the parser, then give the path to the field, with list
// positions counted from 0: faces[1].width is the second face. Misspelt names are refused rather
// than ignored, at the top level and inside nested objects.
TEST(CaptureDescriptionTest, BadDescriptionsNameTheField) {
    // Parser columns count from 1: the first text has 16 characters, so its missing end is column
    // 17. For depth, the top value is level 1, so in faces[0].left[0] the list at left is level 4
    // and a list inside it is level 5, which is refused. A plain [1] at left is still within the
    // limit and gets the type error instead. The depth check comes before the check for an object
    // at the top, as the five nested lists show.
    const std::vector<BadCapture> cases = {
        {"{\"fNumber\": 1.4,",
         "c.json: not valid JSON: parse error at line 1, column 17: syntax "
         "error while parsing object key - unexpected end of input; expected "
         "string literal"},
        {"[1, 2]", "c.json: expected a JSON object at the top"},
        {R"({"fnumber": 1.4})", "c.json: unknown field \"fnumber\""},
        {R"({"fNumber": "wide"})", "c.json: field \"fNumber\": expected a number, got \"wide\""},
        {R"({"fNumber": 0})", "c.json: field \"fNumber\": expected a number from 0.5 to 64, got 0"},
        {R"({"iso": 10.5})", "c.json: field \"iso\": expected an integer, got 10.5"},
        {R"({"orientation": 45})",
         "c.json: field \"orientation\": expected 0, 90, 180 or 270, got 45"},
        {R"({"faces": {}})", "c.json: field \"faces\": expected a list, got {}"},
        {R"({"faces": [{"left": 1, "top": 2, "width": 3, "height": 4}, {"left": 1, "top": 2, "width": "x", "height": 4}]})",
         "c.json: field \"faces[1].width\": expected an integer, got \"x\""},
        {R"({"faces": [{"left": 1, "top": 2, "width": 3}]})",
         "c.json: field \"faces[0].height\": is missing"},
        {R"({"faces": [{"left": 1, "top": 2, "width": 3, "height": 0}]})",
         "c.json: field \"faces[0].height\": expected an integer from 1 to 65535, got 0"},
        {R"({"focusRegion": {"left": 1, "top": 2, "width": 3, "height": 4, "weight": 1}})",
         "c.json: unknown field \"focusRegion.weight\""},
        {R"({"afState": "sharp"})",
         "c.json: field \"afState\": unknown AF state \"sharp\" (inactive, passive-scan, "
         "passive-focused, active-scan, focused-locked, not-focused-locked, passive-unfocused)"},
        {R"({"afState": 9})", "c.json: field \"afState\": expected an integer from 0 to 6, got 9"},
        {R"({"hdr": {"enabled": "yes"}})",
         "c.json: field \"hdr.enabled\": expected true or false, got \"yes\""},
        {R"({"hdr": {"exposure": [0]}})", "c.json: unknown field \"hdr.exposure\""},
        {R"({"hdr": {"exposures": [0, "-2"]}})",
         "c.json: field \"hdr.exposures[1]\": expected an integer, got \"-2\""},
        {R"({"mdMode": -1})",
         "c.json: field \"mdMode\": expected an integer from 0 to 255, got -1"},
        {R"({"thermalLevel": 11})",
         "c.json: field \"thermalLevel\": expected an integer from 0 to 10, got 11"},
        {R"({"superNight": 2})", "c.json: field \"superNight\": expected true or false, got 2"},
        {R"({"beauty": {"skinSmooth": 10}})", "c.json: unknown field \"beauty.skinSmooth\""},
        {R"({"beauty": {"lipsRatio": 101}})",
         "c.json: field \"beauty.lipsRatio\": expected an integer from 0 to 100, got 101"},
        {R"({"zoomRatio": 0.5})",
         "c.json: field \"zoomRatio\": expected a number from 1 to 16, got 0.5"},
        {R"({"mainSize": {"width": 1601, "height": 1200}})",
         "c.json: field \"mainSize.width\": must be even (YUV 4:2:0), got 1601"},
        {R"({"auxSize": {"width": 1600}})", "c.json: field \"auxSize.height\": is missing"},
        {R"({"fNumber": 1e400})", "c.json: not valid JSON: number overflow parsing '1e400'"},
        {"{\"afState\": \"\xff\"}",
         "c.json: not valid JSON: parse error at line 1, column 14: syntax error while parsing "
         "value - invalid string: ill-formed UTF-8 byte; last read: '\"\xff'"},
        {R"({"faces": [{"left": [1], "top": 2, "width": 3, "height": 4}]})",
         "c.json: field \"faces[0].left\": expected an integer, got [1]"},
        {R"({"faces": [{"left": [[1]], "top": 2, "width": 3, "height": 4}]})",
         "c.json: field \"faces[0].left[0]\": nested deeper than 4 levels"},
        {R"({"hdr": {"exposures": [0, {"a": [[]]}]}})",
         "c.json: field \"hdr.exposures[1].a\": nested deeper than 4 levels"},
        {R"([[[[[1]]]]])", "c.json: field \"[0][0][0][0]\": nested deeper than 4 levels"},
        {R"({"rig": []})", "c.json: field \"rig\": expected an object, got []"},
        {R"({"rig": {"baseline": 12}})", "c.json: unknown field \"rig.baseline\""},
        {R"({"rig": {"baselineMm": "12"}})",
         "c.json: field \"rig.baselineMm\": expected a number, got \"12\""},
        {R"({"rig": {"baselineMm": 0}})",
         "c.json: field \"rig.baselineMm\": expected a number from 0.1 to 1000, got 0"},
        {R"({"rig": {"rollDeg": 90}})",
         "c.json: field \"rig.rollDeg\": expected a number from -45 to 45, got 90"},
        {R"({"rig": {"mainVignetting": 1.5}})",
         "c.json: field \"rig.mainVignetting\": expected a number from 0.01 to 1, got 1.5"},
    };
    for (const BadCapture& c : cases) {
        try {
            ParseCapture(c.json, "c.json");
            // Reached only if nothing was thrown. This failure is not fatal, so the loop goes on
            // and one run reports every input that was wrongly accepted.
            ADD_FAILURE() << "accepted " << c.json;
        } catch (const HostError& error) {
            // The message is a std::string, so this compares contents. Where both sides are C
            // strings, as in the tests below, EXPECT_STREQ is needed because EXPECT_EQ would
            // compare pointers.
            EXPECT_EQ(error.what(), c.message) << c.json;
        }
    }
}

// Far deeper than any stack would take if the values were walked recursively.
TEST(CaptureDescriptionTest, DeepNestingIsRefusedWithTheField) {
    const size_t depth = 200000;
    // The brackets are balanced, so the text is valid JSON and its depth is what has to get it
    // refused.
    const std::string text =
        "{\"beauty\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
    try {
        ParseCapture(text, "deep.json");
        ADD_FAILURE() << "accepted a capture nested " << depth << " deep";
    } catch (const HostError& error) {
        // The path stops at the first value that is too deep, not at the innermost one: the top
        // object is level 1, beauty level 2, and beauty[0][0][0] level 5. That keeps the message
        // short however deep the input goes.
        EXPECT_STREQ(error.what(),
                     "deep.json: field \"beauty[0][0][0]\": nested deeper than 4 levels");
    }
}

// Builds a capture with the given number of identical, valid faces, so the count is the only thing
// that can be wrong with it. A count of 0 gives an empty list.
std::string FacesJson(size_t count) {
    std::string text = "{\"faces\": [";
    // The separator goes before every face but the first, since JSON allows no trailing comma.
    for (size_t i = 0; i < count; ++i)
        text += std::string(i ? ", " : "") + R"({"left": 1, "top": 2, "width": 3, "height": 4})";
    return text + "]}";
}

// Tests both sides of the limit: exactly kMaxFaces is accepted and one more is refused. The
// expected message spells out 10 and 11, so it has to change along with the constant.
TEST(CaptureDescriptionTest, TenFacesAreTheMost) {
    EXPECT_EQ(ParseCapture(FacesJson(kMaxFaces), "c.json").faces.size(), kMaxFaces);
    try {
        ParseCapture(FacesJson(kMaxFaces + 1), "c.json");
        ADD_FAILURE() << "accepted " << kMaxFaces + 1 << " faces";
    } catch (const HostError& error) {
        EXPECT_STREQ(error.what(), "c.json: field \"faces\": at most 10 faces, got 11");
    }
}

// These rules need the picture size and the frame count, which the parser is not given, so they
// are checked by a separate call after parsing.
TEST(CaptureDescriptionTest, RectanglesAndExposuresAreCheckedAgainstThePictures) {
    CaptureDescription c = ParseCapture(kFullCapture, "c.json");
    // A rectangle may touch the border: the second face ends at 120 + 60 = 180, exactly the
    // picture height, and is accepted.
    EXPECT_NO_THROW(CheckCaptureAgainst(c, {160, 180}, 3, "c.json"));
    // Each case is one step past a limit. The second face ends at 100 + 50 = 150, so a width of
    // 149 is one pixel short, and two frames are one too few for three exposures. The lambdas hold
    // the capture by reference, so they must run before its faces are cleared further down.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] {
             CheckCaptureAgainst(c, {149, 180}, 3, "c.json");
         },
         "c.json: field \"faces[1]\": lies outside the 149x180 main picture"},
        {[&] {
             CheckCaptureAgainst(c, {160, 180}, 2, "c.json");
         },
         "c.json: field \"hdr.exposures\": lists 3 exposures for 2 main frames"},
    };
    for (const auto& [call, message] : cases) {
        try {
            call();
            ADD_FAILURE() << "accepted: " << message;
        } catch (const HostError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
    // The first face ends at x 40 and would also lie outside the 31 pixel wide picture below. With
    // the faces gone, the focus region, ending at 12 + 20 = 32, is what gets reported.
    c.faces.clear();
    try {
        CheckCaptureAgainst(c, {31, 40}, 3, "c.json");
        ADD_FAILURE() << "accepted a focus region outside the picture";
    } catch (const HostError& error) {
        EXPECT_STREQ(error.what(),
                     "c.json: field \"focusRegion\": lies outside the 31x40 main picture");
    }
}

// A file that cannot be opened raises the same HostError as bad content, but the message gives the
// path and the system's reason instead of a field.
TEST(CaptureDescriptionTest, MissingFilesAreNamed) {
    try {
        ReadCapture("/nonexistent/capture.json");
        ADD_FAILURE() << "read a missing file";
    } catch (const HostError& error) {
        EXPECT_STREQ(error.what(),
                     "cannot open /nonexistent/capture.json: No such file or directory");
    }
}

}  // namespace
