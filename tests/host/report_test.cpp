// report.html in a real browser (headless Chromium): the page loads without a
// console error, its pictures decode, and a screenshot shows them.
#include <gtest/gtest.h>

#include <filesystem>

#include "ImageFiles.h"
#include "host_test_support.h"

using namespace capbokeh;
using capbokeh_test::ProgramResult;
using capbokeh_test::RunCapbokeh;
using capbokeh_test::TempDir;

namespace {

// SetUp tests for this exact path and Browse starts it, so a browser installed anywhere else
// counts as absent and the tests skip.
const char kChromium[] = "/usr/bin/chromium";

// The two texts come from different runs when a screenshot is asked for: dom is from the first run
// alone, log holds the standard error of both.
struct Browsed {
    std::string log;  // the browser's standard error, console lines included
    std::string dom;  // the page after its scripts ran
};

// Loads the page once to dump its DOM and, given a screenshot path, a second time to draw it. A
// bad exit status is recorded with EXPECT, so the caller still gets whatever the browser printed.
Browsed Browse(const std::string& page, const std::string& screenshot) {
    // Declared here so that the profile folder lasts through both runs: the shared options below
    // name its path.
    const TempDir profile;
    std::vector<std::string> common = {kChromium,
                                       "--headless",
                                       "--no-sandbox",
                                       "--disable-gpu",
                                       "--no-first-run",
                                       "--user-data-dir=" + profile.path(),
                                       "--enable-logging=stderr",
                                       "--v=0",
                                       "--virtual-time-budget=5000",
                                       "--window-size=1200,1600"};
    // A copy, since common must stay free of the page and the dump option for the screenshot run.
    std::vector<std::string> dump = common;
    dump.insert(dump.end(), {"--dump-dom", "file://" + page});
    ProgramResult r = capbokeh_test::RunProgram(dump);
    EXPECT_EQ(r.status, 0) << r.err;
    Browsed browsed{r.err, r.out};
    if (!screenshot.empty()) {
        std::vector<std::string> shot = common;
        shot.insert(shot.end(), {"--screenshot=" + screenshot, "file://" + page});
        ProgramResult s = capbokeh_test::RunProgram(shot);
        EXPECT_EQ(s.status, 0) << s.err;
        // Appended, not replaced: an error that shows while drawing counts too. A message logged
        // at every load therefore appears twice.
        browsed.log += s.err;
    }
    return browsed;
}

// Console messages the browser logged for the page (errors, warnings, logs).
std::vector<std::string> ConsoleLines(const std::string& log) {
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < log.size()) {
        size_t end = log.find('\n', begin);
        // Text that ends without a newline still yields its last line; begin then becomes size +
        // 1, which ends the loop.
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(begin, end - begin);
        if (line.find(":CONSOLE") != std::string::npos) lines.push_back(line);
        begin = end + 1;
    }
    return lines;
}

// Counts in the raw text, so a tag counts whether or not its picture decodes. That makes it the
// figure to hold the page's own data-images against.
size_t ImageCount(const std::string& html) {
    size_t count = 0;
    for (size_t at = html.find("<img "); at != std::string::npos; at = html.find("<img ", at + 1))
        ++count;
    return count;
}

class ReportTest : public ::testing::Test {
  protected:
    // A skip raised in SetUp keeps the test body from running, so a machine without the browser
    // reports these tests as skipped and not as failed.
    void SetUp() override {
        if (!std::filesystem::exists(kChromium))
            GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
    }
};

TEST_F(ReportTest, ABrokenPageIsSeenAsBroken) {
    // The check below would pass an empty log: a page with an error must show in it.
    TempDir dir;
    capbokeh_test::WriteFile(dir / "broken.html",
                             "<!DOCTYPE html><html><body><script>undefinedFunction();</script>"
                             "</body></html>");
    const Browsed browsed = Browse(dir / "broken.html", "");
    // Exactly one, because no screenshot is asked for and the page loads once. It is an ASSERT
    // since the next check indexes the first line.
    ASSERT_EQ(ConsoleLines(browsed.log).size(), 1u) << browsed.log;
    EXPECT_NE(ConsoleLines(browsed.log)[0].find("undefinedFunction"), std::string::npos);
}

TEST_F(ReportTest, TheDemoReportLoadsCleanAndShowsItsPictures) {
    TempDir out;
    // The demo renders a scene whose true depth is known, which is what puts the depth error
    // section into the report; a plain run has none, as the folder test below checks.
    ProgramResult r = RunCapbokeh({"demo", "--plugin", FAKE_PLUGIN, "--out", out.path(), "--size",
                                   "640x480", "--report"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string page = out / "report.html";
    ASSERT_TRUE(std::filesystem::exists(page)) << r.out;
    const std::string html = capbokeh_test::ReadFile(page);
    // One self-contained page: nothing is fetched from elsewhere.
    EXPECT_EQ(html.find("src=\"http"), std::string::npos);
    EXPECT_EQ(html.find("src=\"file"), std::string::npos);
    // One text from each part of the page, so that a section left out is named in the failure.
    for (const char* part : {"Input and portrait", "Depth error against the truth", "Times",
                             "fake:{count:0", "fNumber"})
        EXPECT_NE(html.find(part), std::string::npos) << part;

    const std::string shot = out / "shot.png";
    // The screenshot is drawn in the second load, so the empty console list checked next covers
    // both loads.
    const Browsed browsed = Browse(page, shot);
    EXPECT_EQ(ConsoleLines(browsed.log), std::vector<std::string>()) << browsed.log;
    // The script marks the page with the pictures loaded: at least the slider's
    // pair, the depth and the error.
    const size_t images = ImageCount(html);
    EXPECT_GE(images, 4u);
    // The count from the file must equal the one the script left in the DOM. The closing quote is
    // part of the search, so 4 does not match 40.
    EXPECT_NE(browsed.dom.find("data-images=\"" + std::to_string(images) + "\""), std::string::npos)
        << browsed.dom.substr(0, 400);

    // The top of the screenshot holds the pictures: far from a blank page.
    const Picture screenshot = ReadPicture(shot);
    // The width asked for with --window-size. A different one would mean that the window option
    // did not take effect.
    ASSERT_EQ(screenshot.width, 1200);
    size_t coloured = 0, pixels = 0;
    // The window is 1600 high, but the lower part may be text or empty, so at most the first 1200
    // rows are judged.
    for (int y = 0; y < std::min(screenshot.height, 1200); ++y) {
        for (int x = 0; x < screenshot.width; ++x, ++pixels) {
            const uint8_t* p = screenshot.row(y) + screenshot.channels * x;
            // Greys have a spread near 0, so black text on white adds nothing. A pixel of 200,
            // 150, 120 has a spread of 80 and counts.
            const int spread = std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
            coloured += spread > 40;
        }
    }
    // Of 1200 x 1200 pixels, more than 144000 must be coloured.
    EXPECT_GT(double(coloured) / double(pixels), 0.1) << "the pictures do not show";
}

TEST_F(ReportTest, TheReportCommandWorksWithWhatTheFolderHolds) {
    capbokeh_test::CaptureFiles files;
    TempDir out;
    std::vector<std::string> arguments = files.runArguments(out.path());
    arguments.insert(arguments.end(), {"--outputs", "1"});  // no depth, no truth
    ASSERT_EQ(RunCapbokeh(arguments).status, 0);
    ProgramResult r = RunCapbokeh({"report", out.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "capbokeh: done; " + out / "report.html" + "\n");
    const std::string html = capbokeh_test::ReadFile(out / "report.html");
    EXPECT_EQ(html.find("Depth error"), std::string::npos);
    const Browsed browsed = Browse(out / "report.html", "");
    EXPECT_EQ(ConsoleLines(browsed.log), std::vector<std::string>()) << browsed.log;
    // Counted in the file first; the DOM must then report the same two as loaded.
    EXPECT_EQ(ImageCount(html), 2u);  // the slider's pair
    EXPECT_NE(browsed.dom.find("data-images=\"2\""), std::string::npos);
    // The report joins the run's record: the next run removes it with the rest.
    ASSERT_EQ(RunCapbokeh(files.runArguments(out.path())).status, 0);
    EXPECT_FALSE(std::filesystem::exists(out / "report.html"));

    TempDir empty;
    // The folder exists but holds no run, so the message must name the folder and say what to give
    // instead.
    r = RunCapbokeh({"report", empty.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "capbokeh: " + empty.path() +
                         " holds no portrait.jpg: give the output folder of a run\n");
}

}  // namespace

namespace {

// Outside the ReportTest fixture on purpose of its needs: it reads the HTML as text, so it runs
// without a browser too.
TEST(ReportTimesTest, TheTimesComeFromRunLogAndThePluginsTimingLines) {
    capbokeh_test::CaptureFiles files;
    TempDir out;
    ASSERT_EQ(RunCapbokeh(files.runArguments(out.path())).status, 0);
    std::string offline = capbokeh_test::ReadFile(out / "offline.log");
    // Added to the run's own log, so its lines stay. The first new line is a stage that overran
    // its forecast (5500 forecast, 5504 taken), the second a stage that ended normally after
    // 412.00 ms.
    offline +=
        "12-24 16:07:28:535000  7581  9355 E [DRIFT][BOKEH_CAPTURE][VoDualCamBokehRequest.cpp][()]:"
        "[246] PERFORMANCE TIME OUT ERROR 7581  9387[START][2026-12-24-16-07-23-31236749]"
        "FORECAST[5500]EXCEED[5504]MS[BokehPlugin]\n"
        "12-24 16:07:29:000000  7581  9387 I [DRIFT][BOKEH_CAPTURE][VoDualCamBokehDepth.cpp][()]:"
        "[80] PERFORMANCE END   7581  9387[2026-12-24-16-07-23]ACTUAL[412.00] AVG:[412.00] "
        "MAX:[412.00] MIN:[412.00][VoalgoCaptureDepthProc]\n";
    capbokeh_test::WriteFile(out / "offline.log", offline);
    // Makes the report from the files in the folder, so the edited log is what it reads.
    ASSERT_EQ(RunCapbokeh({"report", out.path()}).status, 0);
    const std::string html = capbokeh_test::ReadFile(out / "report.html");
    // The overrun row takes its time from EXCEED and its label from FORECAST; the other takes
    // ACTUAL. The last row stops before its value, because the time of a real run varies.
    for (const char* row :
         {"<tr><td>BokehPlugin (over its 5500 ms forecast)</td><td>5504 ms</td></tr>",
          "<tr><td>VoalgoCaptureDepthProc</td><td>412.00 ms</td></tr>",
          "<tr><td>processing 1 request</td><td>"})
        EXPECT_NE(html.find(row), std::string::npos) << row;
}

}  // namespace
