// The capbokeh program, run as a user runs it: its messages, exit statuses and
// output files. A stand-in plugin reports what the program sent it.
#include <gtest/gtest.h>

#include <functional>

#include <filesystem>
#include <regex>
#include <sstream>

#include "CaptureDescription.h"
#include "Calibration.h"
#include "ImageFiles.h"
#include "SyntheticScene.h"
#include "host_test_support.h"

using namespace capbokeh;
using capbokeh_test::ProgramResult;
using capbokeh_test::RunCapbokeh;
using capbokeh_test::TempDir;

namespace {

// getline drops the newline and adds no empty line for a final one: "a\nb\n" gives two lines, and
// empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Compares whole lines, so a message with anything before or after it on its line does not count.
// Tests use it where other lines may stand beside the expected one.
bool HasLine(const std::string& text, const std::string& line) {
    for (const std::string& l : Lines(text))
        if (l == line) return true;
    return false;
}

bool Exists(const std::string& path) {
    return std::filesystem::exists(path);
}

std::string Field(const std::string& summary, const std::string& name) {
    return capbokeh_test::SummaryField(summary, name);
}

TEST(CapbokehCliTest, HelpPrintsTheUsage) {
    for (const char* flag : {"--help", "-h", "help"}) {
        ProgramResult r = RunCapbokeh({flag});
        EXPECT_EQ(r.status, 0) << flag;
        // rfind with position 0 can match only at the start, so this asks whether the text begins
        // with the usage.
        EXPECT_EQ(r.out.rfind("usage:\n  capbokeh demo --out DIR", 0), 0u) << flag;
        EXPECT_NE(r.out.find("--debug-view N"), std::string::npos);
    }
    // Help wins even when it comes last on a command line that could otherwise run.
    ProgramResult r = RunCapbokeh({"demo", "--out", "x", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage:", 0), 0u);
}

// The message is kept without the "capbokeh: " in front and the newline behind, which the loop
// adds to all cases alike.
struct Usage {
    std::vector<std::string> arguments;
    std::string message;
};

// Every case must end with status 2, exactly one line on standard error and nothing on standard
// output. Status 1 is kept for files and fields that turn out bad once a well-formed command runs.
// In the 64x48 case the main size is itself allowed; it is the aux size that follows from it,
// 52x40, that falls below the minimum.
TEST(CapbokehCliTest, CommandLinesThatCannotRunSayWhyAndExitWithTwo) {
    const std::vector<Usage> cases = {
        {{}, "no command given (demo, run, refocus or report; see capbokeh --help)"},
        {{"frobnicate"},
         "unknown command \"frobnicate\" (demo, run, refocus or report; see capbokeh --help)"},
        {{"demo"}, "demo: --out DIR is required"},
        {{"demo", "--out"}, "option --out needs a value"},
        {{"demo", "--out", "d", "--bogus"}, "unknown option \"--bogus\" (see capbokeh --help)"},
        {{"demo", "--out", "d", "stray"}, "unexpected argument \"stray\" (see capbokeh --help)"},
        {{"demo", "--out", "d", "--size", "12"}, "--size: \"12\" is not a size WxH"},
        {{"demo", "--out", "d", "--size=0x10"}, "--size: \"0x10\" is not a size WxH"},
        {{"demo", "--out", "d", "--main", "m.jpg"}, "option --main does not apply to demo"},
        {{"run", "--out", "d", "--size", "64x48"}, "option --size does not apply to run"},
        {{"demo", "--out", "d", "--objects", "0"},
         "--objects: \"0\" is not a whole number from 1 to 16"},
        {{"demo", "--out", "d", "--requests", "many"},
         "--requests: \"many\" is not a whole number from 1 to 1000"},
        {{"demo", "--out", "d", "--outputs", "2"}, "--outputs: \"2\" is not 1 or 3"},
        {{"demo", "--out", "d", "--debug-view", "4"},
         "--debug-view: \"4\" is not a whole number from 0 to 3"},
        {{"demo", "--out", "d", "--lite-mode", "-2"},
         "--lite-mode: \"-2\" is not a whole number from -1 to 1"},
        {{"demo", "--out", "d", "--dump=1"}, "option --dump takes no value"},
        {{"run", "--out", "d", "--aux", "a.jpg", "--capture", "c.json"},
         "run: --main FILE is required"},
        {{"run", "--out", "d", "--main", "m.jpg", "--capture", "c.json"},
         "run: --aux FILE is required"},
        {{"run", "--out", "d", "--main", "m.jpg", "--aux", "a.jpg"},
         "run: --capture FILE is required"},
        {{"demo", "--out", "d", "--size", "321x240"},
         "scene main size 321x240 is not supported: even sizes from 64x48 to 16384x16384"},
        {{"demo", "--out", "d", "--aux-size", "32x24"},
         "scene aux size 32x24 is not supported: even sizes from 64x48 to 16384x16384"},
        {{"demo", "--out", "d", "--size", "64x48"},
         "scene aux size 52x40 (the portrait scene's aux camera at main 64x48) is not "
         "supported: even sizes from 64x48 to 16384x16384"},
        {{"demo", "--out", "d", "--sysroot", "/nonexistent/sysroot"},
         "--sysroot: \"/nonexistent/sysroot\" is not a folder"},
        {{"demo", "--out", "d", "--logcat", "/tmp"},
         "--logcat: \"/tmp\" is a folder; give a file to write"},
        {{"refocus", "--out", "d"}, "refocus: --in FILE is required"},
        {{"refocus", "--in", "p.jpg"}, "refocus: --out DIR is required"},
        {{"refocus", "--in", "p.jpg", "--out", "d", "--focus", "12"},
         "--focus: \"12\" is not a picture point X,Y"},
        {{"refocus", "--in", "p.jpg", "--out", "d", "--focus", "-1,4"},
         "--focus: \"-1,4\" is not a picture point X,Y"},
        {{"refocus", "--in", "p.jpg", "--out", "d", "--fnumber", "f2"},
         "--fnumber: \"f2\" is not an f-number such as 2.8"},
        {{"refocus", "--in", "p.jpg", "--out", "d", "--size", "64x48"},
         "unknown option \"--size\" (see capbokeh --help)"},
        {{"report"}, "report: give the output folder of a run: capbokeh report DIR"},
        {{"report", "a", "b"}, "report: give the output folder of a run: capbokeh report DIR"},
    };
    for (const Usage& c : cases) {
        ProgramResult r = RunCapbokeh(c.arguments);
        // The joined arguments label a failure, as the cases have no names.
        std::string shown;
        for (const std::string& a : c.arguments) shown += a + " ";
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_EQ(r.err, "capbokeh: " + c.message + "\n") << shown;
        EXPECT_EQ(r.out, "") << shown;
    }
}

using capbokeh_test::CaptureFiles;

TEST(CapbokehCliTest, ARunWritesEveryOutputAndALinePerRequest) {
    CaptureFiles files;
    TempDir out;
    std::vector<std::string> arguments = files.runArguments(out.path());
    arguments.insert(arguments.end(), {"--objects", "2", "--requests", "3", "--camera-id", "17"});
    ProgramResult r = RunCapbokeh(arguments);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");

    std::vector<std::string> progress;
    for (const std::string& line : Lines(r.out))
        if (line.rfind("capbokeh: request ", 0) == 0) progress.push_back(line);
    // 2 objects with 3 requests each give 6 lines, and the count after the slash runs over all
    // objects, not per object.
    ASSERT_EQ(progress.size(), 6u) << r.out;
    for (size_t i = 0; i < progress.size(); ++i) {
        const std::string& line = progress[i];
        EXPECT_NE(line.find("/6 (object "), std::string::npos) << line;
        EXPECT_NE(line.find("): processRequest 0 in "), std::string::npos) << line;
        // The ending compared is exactly 10 characters long; a longer expected text needs a larger
        // number here.
        EXPECT_EQ(line.substr(line.size() - 10), " ms, ret:0") << line;
    }

    for (const char* name : {"input.jpg", "portrait.jpg", "aux.jpg", "depth.png", "disparity.png",
                             "summary.txt", "offline.log", "capture.json"})
        EXPECT_TRUE(Exists(out / name)) << name;
    EXPECT_FALSE(Exists(out / "truth.png"));  // only the demo knows the truth

    std::vector<std::string> summaries = Lines(capbokeh_test::ReadFile(out / "summary.txt"));
    // The summary file holds one line for each request, so options that apply to the whole run
    // must show in all six.
    ASSERT_EQ(summaries.size(), 6u);
    for (const std::string& s : summaries) {
        // Ports and inputs are listed in the same order: three main frames on port 0, the aux
        // frame on port 1, and a fifth frame, again 64x48, on port 2. The aux entry is the only
        // one of 32x24, which shows that it was not resampled to the main size.
        EXPECT_EQ(Field(s, "ports"), "0,0,0,1,2") << s;
        EXPECT_EQ(Field(s, "inputs"),
                  "64x48/64/48/35/2,64x48/64/48/35/2,64x48/64/48/35/2,"
                  "32x24/64/32/35/2,64x48/64/48/35/2")
            << s;
        EXPECT_EQ(Field(s, "fnumber"), "2.8");
        EXPECT_EQ(Field(s, "ev"), "0,-2,2");
        EXPECT_EQ(Field(s, "camera"), "17");
        EXPECT_EQ(Field(s, "ts"), "set");
    }

    // The capture written back carries the sizes it ran at and repeats as it was.
    CaptureDescription used = ReadCapture(out / "capture.json");
    EXPECT_EQ(used.mainSize, (Size{64, 48}));
    EXPECT_EQ(used.auxSize, (Size{32, 24}));
    EXPECT_DOUBLE_EQ(used.fNumber, 2.8);
    ASSERT_EQ(used.faces.size(), 1u);

    // The stand-in's map: left half unknown, right half 2.5 main pixels.
    Picture16 disparity = ReadPng16(out / "disparity.png");
    // The size is asserted before pixels are read, since a smaller map would put the coordinates
    // below outside it.
    ASSERT_EQ(disparity.width, 64);
    ASSERT_EQ(disparity.height, 48);
    EXPECT_EQ(disparity.at(2, 20), 0);
    // The 16-bit file holds sixteenths of a main pixel: 2.5 x 16 = 40. Zero is kept for unknown,
    // as in the left half above.
    EXPECT_EQ(disparity.at(60, 20), 40);
    Picture depth = ReadPng(out / "depth.png");
    EXPECT_EQ(depth.channels, 1);
    // The 8-bit picture is indexed by hand, row 20 times the width of 64 plus the column. Unknown
    // stays 0, and the one known disparity in the map comes out as 255.
    EXPECT_EQ(depth.pixels[20 * 64 + 2], 0);
    EXPECT_EQ(depth.pixels[20 * 64 + 60], 255);

    // The portrait is the stand-in's copy of the first main frame.
    EXPECT_GT(capbokeh_test::Psnr(ReadPicture(out / "portrait.jpg"), ReadPicture(files.mains[0])),
              30);
}

TEST(CapbokehCliTest, DebugPropertiesAreSetBeforeThePluginLoads) {
    CaptureFiles files;
    TempDir out;
    std::vector<std::string> arguments = files.runArguments(out.path());
    arguments.insert(arguments.end(),
                     {"--dump", "--draw-roi", "--lite-mode", "0", "--debug-view", "2"});
    ProgramResult r = RunCapbokeh(arguments);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string summary = capbokeh_test::ReadFile(out / "summary.txt");
    EXPECT_EQ(Field(summary, "dump"), "1");
    EXPECT_EQ(Field(summary, "drawroi"), "1");
    EXPECT_EQ(Field(summary, "lite"), "0");
    EXPECT_EQ(Field(summary, "debugview"), "2");
    // A debug view replaces the depth stage: no maps, and no failure for it.
    EXPECT_FALSE(Exists(out / "disparity.png"));
    EXPECT_TRUE(HasLine(
        r.err, "capbokeh: no depth.png or disparity.png: a debug view replaces the depth stage"))
        << r.err;

    // A folder of its own, so the summary read below cannot be the one the first run left. Without
    // options the lite mode is -1, not 0, so an explicit "--lite-mode 0" can be told from no
    // option.
    TempDir plain;
    r = RunCapbokeh(files.runArguments(plain.path()));
    ASSERT_EQ(r.status, 0) << r.err;
    summary = capbokeh_test::ReadFile(plain / "summary.txt");
    EXPECT_EQ(Field(summary, "dump"), "0");
    EXPECT_EQ(Field(summary, "lite"), "-1");
}

// Both frames arrive in a size other than the capture's. The main one is a single-channel 81x61
// picture, which would be refused for its odd sides if no size were given; the aux one is raw NV21
// and must be converted as well as resampled.
TEST(CapbokehCliTest, FramesAreResampledToTheCaptureSizesAndRawNv21BecomesNv12) {
    TempDir dir, out;
    WritePng(dir / "main.png", capbokeh_test::NoisePicture(81, 61, 1, 1));  // odd: needs a size
    // Raw data has no header and no option here gives its size; the 40x30 stands only in the file
    // name, so the name has to match the picture written.
    WriteYuv(dir / "aux_40x30.nv21",
             PictureToYuv(capbokeh_test::NoisePicture(40, 30, 3, 2), kFormatNV21));
    capbokeh_test::WriteFile(dir / "c.json", R"({"mainSize": {"width": 64, "height": 48},
                                                 "auxSize": {"width": 32, "height": 24}})");
    ProgramResult r = RunCapbokeh({"run", "--plugin", FAKE_PLUGIN, "--out", out.path(), "--main",
                                   dir / "main.png", "--aux", dir / "aux_40x30.nv21", "--capture",
                                   dir / "c.json", "--outputs", "1"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string summary = capbokeh_test::ReadFile(out / "summary.txt");
    // Just two inputs: one main frame and the aux frame, without the fifth frame that the prepared
    // capture files bring along. Both carry the sizes of c.json, not those of the files.
    EXPECT_EQ(Field(summary, "inputs"), "64x48/64/48/35/2,32x24/64/32/35/2");
    EXPECT_EQ(Field(summary, "outputs"), "64x48/64/48/35/2");
    EXPECT_FALSE(Exists(out / "aux.jpg"));  // one output: the main picture alone
    EXPECT_FALSE(Exists(out / "depth.png"));
    EXPECT_TRUE(Exists(out / "portrait.jpg"));
}

TEST(CapbokehCliTest, AFailedStageFailsTheRunButLeavesThePictures) {
    CaptureFiles files;
    TempDir out;
    capbokeh_test::WriteFile(files.dir / "props", "capbokeh.fake.ret=-1\n");
    ProgramResult r =
        RunCapbokeh(files.runArguments(out.path()), {{"CAPBOKEH_PROPERTIES", files.dir / "props"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(HasLine(r.err,
                        "capbokeh: request 1 failed: a stage failed (ret:-1); the portrait is "
                        "the first main frame unblurred"))
        << r.err;
    EXPECT_TRUE(Exists(out / "portrait.jpg"));
    EXPECT_TRUE(Exists(out / "summary.txt"));
    EXPECT_NE(r.out.find("capbokeh: finished with failures"), std::string::npos);
}

// Runs twice with the same warning, first with the log on standard error and then with the log in
// a file, because the printed warning must not depend on where the log goes. The summary of
// warnings also has to stay selective: info lines and the plugin's own warnings are left out of it
// in both runs.
TEST(CapbokehCliTest, WarningsTheLibrariesLogArePrintedWhereverTheLogGoes) {
    CaptureFiles files;
    capbokeh_test::WriteFile(files.dir / "props", "capbokeh.fake.warning=depth unreliable: 40%\n");
    // Lies in the capture folder rather than the output folder, which is removed at the end of
    // each pass, so that it can still be read after the loop.
    const std::string logcat = files.dir / "logcat.txt";
    for (bool toFile : {false, true}) {
        TempDir out;
        std::vector<std::string> arguments = files.runArguments(out.path());
        if (toFile) arguments.insert(arguments.end(), {"--logcat", logcat});
        ProgramResult r =
            RunCapbokeh(arguments, {{"CAPBOKEH_PROPERTIES", files.dir / "props"}});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(HasLine(r.err, "capbokeh: warning: FakeDepth: depth unreliable: 40%"))
            << (toFile ? "logcat to a file: " : "logcat to standard error: ") << r.err;
        EXPECT_EQ(r.err.find("capbokeh: warning: FakeDepth: only an info line"), std::string::npos);
        EXPECT_EQ(r.err.find("capbokeh: warning: BOKEH_CAPTURE:"), std::string::npos)
            << "the plugin's own warnings stay in its log";
    }
    EXPECT_NE(capbokeh_test::ReadFile(logcat).find(" W FakeDepth: depth unreliable: 40%"),
              std::string::npos)
        << "the log line itself still goes where --logcat says";
}

// One way to spoil a run that would otherwise succeed. The change may rewrite files on disk, edit
// the arguments, or do both, and it works on a fresh set of files for each case, so cases do not
// affect one another.
struct BadRun {
    std::string what;
    std::function<void(const CaptureFiles&, std::vector<std::string>&)> change;
    std::string message;  // DIR is the capture folder
};

// Swaps every argument that equals the given one in full; part of an argument never matches. If
// nothing matches, the list comes back unchanged, the run succeeds and the case fails on its exit
// status.
std::vector<std::string> Replace(std::vector<std::string> a, const std::string& from,
                                 const std::string& to) {
    for (std::string& s : a)
        if (s == from) s = to;
    return a;
}

// Unlike the command-line mistakes, these are found only after the arguments have been accepted,
// so the status is 1. Each message must name the file, and the field where there is one. Frames
// are counted from 1 in messages but from 0 in the code: mains[2] is "main frame 3". The face case
// starts at 60 and is 8 wide, so it ends at 68, past the width of 64.
TEST(CapbokehCliTest, BadFilesAndFieldsAreNamedAndExitWithOne) {
    const std::vector<BadRun> cases = {
        {"missing main",
         [](const CaptureFiles& f, auto& a) { a = Replace(a, f.mains[1], f.dir / "none.png"); },
         "cannot open DIR/none.png: No such file or directory"},
        {"text as main",
         [](const CaptureFiles& f, auto& a) {
             // The name ends in .png while the contents are text, so the refusal has to come from
             // the contents.
             capbokeh_test::WriteFile(f.dir / "notes.png", "hello");
             a = Replace(a, f.mains[0], f.dir / "notes.png");
         },
         "cannot read DIR/notes.png: not a JPEG or PNG file"},
        {"odd size",
         [](const CaptureFiles& f, auto& a) {
             WritePng(f.dir / "odd.png", capbokeh_test::NoisePicture(63, 48, 3, 1));
             a = Replace(a, f.mains[0], f.dir / "odd.png");
         },
         "main frame 1 DIR/odd.png is 63x48: YUV 4:2:0 needs an even width and height (give the "
         "capture a size to resample to)"},
        {"sizes differ",
         [](const CaptureFiles& f, auto& a) {
             WritePng(f.dir / "big.png", capbokeh_test::NoisePicture(80, 60, 3, 1));
             a = Replace(a, f.mains[2], f.dir / "big.png");
         },
         "main frame 3 DIR/big.png is 80x60, the first main frame is 64x48 (give the capture a "
         "mainSize to resample to)"},
        {"short raw",
         [](const CaptureFiles& f, auto& a) {
             // Overwrites a file the arguments already name, so they need no change. "short" is 5
             // bytes, and a 64x48 frame needs 64 x 48 x 3 / 2 = 4608.
             capbokeh_test::WriteFile(f.dir / "md_64x48.nv12", "short");
             (void)a;
         },
         "raw file DIR/md_64x48.nv12 holds 5 bytes, but 64x48 4:2:0 needs 4608"},
        {"bad json",
         [](const CaptureFiles& f, auto&) { capbokeh_test::WriteFile(f.capture, "{\"iso\": }"); },
         "DIR/capture.json: not valid JSON: parse error at line 1, column 9: syntax error while "
         "parsing value - unexpected '}'; expected '[', '{', or a literal"},
        {"unknown field",
         [](const CaptureFiles& f, auto&) {
             // A misspelt field must be refused, not skipped, or the run would quietly go on
             // without the value the user gave.
             capbokeh_test::WriteFile(f.capture, R"({"isoo": 100})");
         },
         "DIR/capture.json: unknown field \"isoo\""},
        {"face outside",
         [](const CaptureFiles& f, auto&) {
             capbokeh_test::WriteFile(
                 f.capture, R"({"faces": [{"left": 60, "top": 0, "width": 8, "height": 8}]})");
         },
         "DIR/capture.json: field \"faces[0]\": lies outside the 64x48 main picture"},
        {"exposures for other frames",
         [](const CaptureFiles& f, auto&) {
             capbokeh_test::WriteFile(f.capture,
                                      R"({"hdr": {"enabled": true, "exposures": [0, 2]}})");
         },
         "DIR/capture.json: field \"hdr.exposures\": lists 2 exposures for 3 main frames"},
        {"missing plugin",
         [](const CaptureFiles&, auto& a) { a = Replace(a, FAKE_PLUGIN, "/nonexistent/p.so"); },
         "plugin library /nonexistent/p.so does not exist"},
        {"output is a file",
         [](const CaptureFiles& f, auto& a) {
             capbokeh_test::WriteFile(f.dir / "taken", "");
             // Depends on the order in which runArguments builds its list: the sixth argument has
             // to be the output folder. Adding an argument before it means changing this index.
             a[5] = f.dir / "taken";
         },
         "cannot make the output folder DIR/taken: a file of that name is in the way"},
    };
    for (const BadRun& c : cases) {
        CaptureFiles files;
        TempDir out;
        std::vector<std::string> arguments = files.runArguments(out.path());
        c.change(files, arguments);
        ProgramResult r = RunCapbokeh(arguments);
        std::string expected = c.message;
        // The folder has a new name in each run, so it is filled in here. The search starts from
        // the beginning each time, so the path put in must not contain DIR itself.
        for (size_t at; (at = expected.find("DIR")) != std::string::npos;)
            expected.replace(at, 3, files.dir.path());
        EXPECT_EQ(r.status, 1) << c.what;
        // Equality over the whole of standard error also shows that nothing else was reported,
        // before or after the message.
        EXPECT_EQ(r.err, "capbokeh: " + expected + "\n") << c.what;
    }
}

// The scene is rendered a second time inside the test with the same options, and the program's
// files are held against it. This works only while rendering gives the same result for the same
// options.
TEST(CapbokehCliTest, TheDemoWritesItsTruthCalibrationAndInputs) {
    TempDir out;
    ProgramResult r = RunCapbokeh({"demo", "--plugin", FAKE_PLUGIN, "--out", out.path(), "--size",
                                   "320x240", "--aux-size", "160x120", "--save-inputs"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* name : {"input.jpg", "portrait.jpg", "aux.jpg", "depth.png", "disparity.png",
                             "truth.png", "mask.png", "ideal.jpg", "summary.txt", "offline.log",
                             "capture.json"})
        EXPECT_TRUE(Exists(out / name)) << name;
    EXPECT_FALSE(Exists(out / "truth_hdr.png"));  // the backlit scene's

    SceneOptions options;
    options.main = {320, 240};
    options.aux = Size{160, 120};
    // Leaves out the ideal portrait, whose contents are not compared here.
    options.ideal = false;
    SyntheticCapture scene = RenderScene(options);
    // PNG keeps pixels exactly, so the truth and the mask can be compared for equality.
    EXPECT_EQ(ReadPng16(out / "truth.png").pixels, scene.truth.pixels);
    EXPECT_EQ(ReadPicture(out / "mask.png").pixels, scene.mask.pixels);
    const auto blob = CalibrationBlob(scene.rig.description, scene.rig.main, scene.rig.aux);
    // The calibration must lie under the output's own sysroot at the path the device uses, byte
    // for byte as CalibrationBlob makes it.
    EXPECT_EQ(capbokeh_test::ReadFile(out / ("sysroot" + std::string(kCalibrationDevicePath))),
              std::string(blob.begin(), blob.end()));
    EXPECT_EQ(CaptureToJson(ReadCapture(out / "capture.json")), CaptureToJson(scene.capture));
    std::string summary = capbokeh_test::ReadFile(out / "summary.txt");
    // The demo renders no fifth frame, so port 2 is missing here, unlike in a run on the prepared
    // capture files.
    EXPECT_EQ(Field(summary, "ports"), "0,0,0,1");
    EXPECT_EQ(Field(summary, "ev"), "0,-2,2");
    EXPECT_EQ(Field(summary, "fnumber"), "1.4");

    // The saved inputs repeat the capture through run.
    const std::string program = std::filesystem::canonical(CAPBOKEH_PROGRAM).string();
    const size_t repeat = r.out.find("to repeat: " + program + " run ");
    ASSERT_NE(repeat, std::string::npos) << r.out;
    // Points just past the program's path and one space, at the word "run".
    const size_t begin = repeat + std::string("to repeat: ").size() + program.size() + 1;
    std::vector<std::string> again = {"--plugin", FAKE_PLUGIN};
    // Cuts the command off at the end of its line and splits it at white space, so no path in it
    // may contain a space.
    std::istringstream words(r.out.substr(begin, r.out.find('\n', begin) - begin));
    for (std::string w; words >> w;) again.push_back(w);
    // The list now reads --plugin, its file, run and the rest. The command word is copied to the
    // front, which moves the original to index 3, where the next line removes it.
    again.insert(again.begin(), again[2]);  // the command word first
    again.erase(again.begin() + 3);
    ProgramResult repeated = RunCapbokeh(again);
    ASSERT_EQ(repeated.status, 0) << repeated.err;
    // The printed command writes to a folder "again" inside this one, so the first summary is
    // still there to compare with.
    EXPECT_EQ(Field(capbokeh_test::ReadFile(out / "again/summary.txt"), "inputs"),
              Field(summary, "inputs"));
}

// The exact messages are checked with the other command lines; what counts here is the moment.
// Nothing on standard output, no word of rendering and no input.jpg together show that the program
// stopped before its first phase.
TEST(CapbokehCliTest, RefusedOptionsStopBeforeAnyWork) {
    // Each would otherwise fail late: after the scene is rendered or the plugin loaded.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"--size", "321x240"}, {"--size", "64x48"},
          {"--sysroot", "/nonexistent"}, {"--logcat", "/tmp"}}) {
        TempDir out;
        std::vector<std::string> arguments = {"demo", "--plugin", FAKE_PLUGIN, "--out",
                                              out.path()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        ProgramResult r = RunCapbokeh(arguments);
        // The option's value serves as the label, so each entry above needs at least two words.
        // The first entry is written out as a vector because that fixes the type of the whole
        // list.
        EXPECT_EQ(r.status, 2) << extra[1];
        EXPECT_EQ(r.out, "") << extra[1];
        EXPECT_EQ(r.err.find("rendering"), std::string::npos) << r.err;
        EXPECT_EQ(std::filesystem::exists(out / "input.jpg"), false);
    }
}

TEST(CapbokehCliTest, TheDemoListsAndRendersItsScenes) {
    ProgramResult list = RunCapbokeh({"demo", "--list-scenes"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, SceneListText());
    // An unknown scene counts as a command-line mistake, hence status 2, and the message points to
    // the option that lists the names.
    ProgramResult bad = RunCapbokeh({"demo", "--out", "x", "--scene", "sunset"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "capbokeh: --scene: \"sunset\" is not a scene (see --list-scenes)\n");

    TempDir out;
    ProgramResult r = RunCapbokeh({"demo", "--plugin", FAKE_PLUGIN, "--out", out.path(), "--scene",
                                   "backlit", "--handheld", "--size", "320x240"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* name : {"truth.png", "mask.png", "ideal.jpg", "truth_hdr.png"})
        EXPECT_TRUE(Exists(out / name)) << name;
    // These must repeat the options of the command above, handheld included, or the two renderings
    // differ. No aux size is given on either side, so both take the scene's own.
    SceneOptions options;
    options.scene = "backlit";
    options.handheld = true;
    options.main = {320, 240};
    options.ideal = false;
    const SyntheticCapture scene = RenderScene(options);
    // Only set for a scene that has a second truth, as backlit does; with another scene this would
    // read an empty value.
    EXPECT_EQ(ReadPicture(out / "truth_hdr.png").pixels, scene.truthHdr->pixels);
    EXPECT_EQ(CaptureToJson(ReadCapture(out / "capture.json")), CaptureToJson(scene.capture));
}

// The rig given in the capture description must end up in the calibration file that the run writes
// for itself.
TEST(CapbokehCliTest, ARunWritesItsRigIntoACalibrationOfItsOwn) {
    CaptureFiles files;
    TempDir out;
    capbokeh_test::WriteFile(files.capture, R"({"rig": {"baselineMm": 9.5, "focalPx": 250,
                                                   "verticalOffsetPx": 1.5, "rollDeg": 0.2}})");
    std::vector<std::string> arguments = files.runArguments(out.path());
    ProgramResult r = RunCapbokeh(arguments);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string written =
        capbokeh_test::ReadFile(out / ("sysroot" + std::string(kCalibrationDevicePath)));
    RigDescription rig;
    rig.baselineMm = 9.5;
    rig.focalPx = 250;
    rig.verticalOffsetPx = 1.5;
    rig.rollDeg = 0.2;
    // The description written above gives no sizes, so they are taken from the one the program
    // writes back, which carries the sizes it ran at. The blob depends on them.
    const CaptureDescription capture = ReadCapture(out / "capture.json");
    const auto blob = CalibrationBlob(rig, *capture.mainSize, *capture.auxSize);
    EXPECT_EQ(written, std::string(blob.begin(), blob.end()));
}

// Covers the three ways progress is shown: plain lines when standard error is not a terminal,
// nothing with --quiet, and one redrawn line on a terminal.
TEST(CapbokehCliTest, ProgressIsOneLinePerPhaseOffATerminalAndQuietSilencesIt) {
    TempDir out;
    const std::vector<std::string> arguments = {"demo",  "--plugin", FAKE_PLUGIN, "--out",
                                                out.path(), "--size", "80x60"};
    ProgramResult r = RunCapbokeh(arguments);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 4u) << r.err;
    // This line holds measured times, so it is matched by pattern and then removed; the other
    // three are fixed text and are compared as a whole.
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(capbokeh: frames in \d+ ms, ideal portrait in \d+ ms)")))
        << lines[1];
    lines.erase(lines.begin() + 1);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "capbokeh: rendering the portrait scene, main 80x60, three exposures, "
                         "and its ideal portrait",
                         "capbokeh: processing 1 request", "capbokeh: writing the outputs"}));
    std::vector<std::string> quiet = arguments;
    quiet.push_back("--quiet");
    r = RunCapbokeh(quiet);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Quiet silences progress only: the result lines still go to standard output.
    EXPECT_NE(r.out.find("capbokeh: done; in "), std::string::npos);
    // On a terminal: one line redrawn in place, cleared before every result line.
    const std::string command = capbokeh_test::CapbokehCommandLine() + " demo --plugin " + FAKE_PLUGIN +
                                " --size 80x60 --out " + out.path();
    // script runs the command on a pseudo-terminal, so the program believes it has a user in front
    // of it. It takes the command as one string, and -e passes on the program's exit status,
    // without which the check below would say nothing about it.
    ProgramResult terminal =
        capbokeh_test::RunProgram({"/usr/bin/script", "-qec", command, "/dev/null"});
    ASSERT_EQ(terminal.status, 0) << terminal.out;
    // The carriage return goes back to the start of the line and the escape sequence erases the
    // rest of it, so a shorter text leaves no remains of a longer one.
    EXPECT_NE(terminal.out.find("\r\033[Kcapbokeh: writing the outputs: portrait.jpg ("),
              std::string::npos)
        << terminal.out;
    EXPECT_NE(terminal.out.find("\r\033[Kcapbokeh: done; in "), std::string::npos) << terminal.out;
    EXPECT_NE(terminal.out.find("\r\033[Kcapbokeh: request 1/1 "), std::string::npos) << terminal.out;
    terminal = capbokeh_test::RunProgram({"/usr/bin/script", "-qec", command + " --quiet", "/dev/null"});
    ASSERT_EQ(terminal.status, 0) << terminal.out;
    // Even on a terminal, quiet must leave out the erasing sequence altogether, not just the
    // words.
    EXPECT_EQ(terminal.out.find("\033[K"), std::string::npos) << terminal.out;

    // The phases' times are kept in run.log.
    const std::vector<std::string> log = Lines(capbokeh_test::ReadFile(out / "run.log"));
    ASSERT_GE(log.size(), 3u);
    // The phase and its time share one line in the log, so the text is checked at both ends and
    // the number between them is left open.
    EXPECT_EQ(log[0].rfind("capbokeh: rendering the portrait scene, main 80x60", 0), 0u) << log[0];
    EXPECT_EQ(log[0].substr(log[0].size() - 3), " ms");
}

}  // namespace
