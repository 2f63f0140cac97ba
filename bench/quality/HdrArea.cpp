// HDR: the three exposures fused by the library and by the comparators, on the same
// frames and as many threads. Figures:
// - the clipped shares (luma 250 up, 5 down) of each frame and of each fusion;
// - where the EV 0 frame is well exposed (luma 16 to 235), the mean CIEDE2000 and luma
//   difference against the target: truth_hdr.png where the scene has one, else the
//   EV 0 frame through the same tone curve (what the target is there);
// - local contrast (spread over mean in 9 x 9 windows of 4 x 4 block means, so that
//   it follows the fused tone and pixel noise does not count) where
//   EV 0 clips, over the EV -2 frame's, and where EV 0 crushes (below 32), over the
//   EV +2 frame's;
//   and the plain spread where EV 0 clips over the target's;
// - along the sky (pixels at infinity off the subject), 8 x 8 block means: where the
//   target (when whole, else the EV -2 frame) rises from a block to its neighbour by a
//   level or more, how far the
//   fusion falls instead (the largest fall, and the share of such steps falling more
//   than a level): contour bands and blotches;
// - high-frequency energy over the EV 0 frame's, and where the target is whole, the
//   share of pixels more than 32 levels off it once the fusion's tone is matched to
//   the target's (ghosts, double edges);
// - the mean chroma of EV 0 and of the fusion where EV 0 is not clipped;
// - hand-held: each method's fusion against its own of the still bracket, away from
//   the ball: high-frequency energy and mean luma difference;
// - wall and CPU time of each method, the median of several runs.
#include <math.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "ImageFiles.h"
#include "QualityAreas.h"
#include "QualityMetrics.h"
#include "TvxHdrBokeh.h"
#include "hdr_bracket_call.h"
#include "scenes/CameraModel.h"
#include "scenes/SceneRender.h"

#ifdef CAPBOKEH_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#endif

namespace quality {

namespace {

// The library fuses on this many threads; the comparators get as many.
constexpr int kThreads = 8;
constexpr int kLumaHigh = 250, kLumaLow = 5;          // clipped and crushed
constexpr int kWellLow = 16, kWellHigh = 235;         // well exposed
constexpr int kDeepShadow = 32;  // below this EV 0's shadow detail is mostly rounding and noise
constexpr int kBlock = 8;                             // sky blocks
constexpr double kGhostLevels = 32;

HDR_YUV_OFFSCREEN Offscreen(HostImage& image) {
    return hdr_call::Offscreen(image.plane(0), image.plane(1), int(image.width()),
                               int(image.height()), int(image.stride()));
}

// The library on the frames in the capture's order, as the plugin hands them.
HostImage LibraryHdr(SceneData& s) {
    HostImage output(capbokeh::kFormatNV12, uint32_t(s.width()), uint32_t(s.height()));
    const int count = int(std::min<size_t>(s.frames.size(), TVX_HDR_MAX_FRAMES));
    HDR_YUV_OFFSCREEN frames[TVX_HDR_MAX_FRAMES];
    for (int f = 0; f < count; ++f) frames[f] = Offscreen(s.frames[size_t(f)]);
    HDR_YUV_OFFSCREEN out = Offscreen(output);
    const int result =
        hdr_call::FuseBracket(frames, s.capture.capture.exposures.data(), count, &out);
    return result == TVX_HDR_OK ? std::move(output) : HostImage();
}

#ifdef CAPBOKEH_BENCH_OPENCV
// OpenCV's exposure fusion (Mertens) of the same NV12 frames.
HostImage MertensHdr(SceneData& s) {
    cv::setNumThreads(kThreads);
    std::vector<capbokeh::Picture> rgb;
    std::vector<cv::Mat> frames;
    for (const HostImage& frame : s.frames) {
        rgb.push_back(capbokeh::YuvToPicture(frame));
        cv::Mat bgr;
        cv::cvtColor(cv::Mat(rgb.back().height, rgb.back().width, CV_8UC3, rgb.back().pixels.data()),
                     bgr, cv::COLOR_RGB2BGR);
        frames.push_back(bgr);
    }
    cv::Mat fused;
    cv::createMergeMertens()->process(frames, fused);
    cv::Mat bytes, out;
    fused.convertTo(bytes, CV_8UC3, 255.0);
    capbokeh::Picture picture(s.width(), s.height(), 3);
    cv::cvtColor(bytes, out, cv::COLOR_BGR2RGB);
    for (int y = 0; y < picture.height; ++y)
        std::copy_n(out.ptr<uint8_t>(y), size_t(picture.width) * 3, picture.row(y));
    return capbokeh::PictureToYuv(picture);
}
#endif

struct HdrMethod {
    const char* name;
    std::function<HostImage(SceneData&)> run;
    int runs;  // timed runs; the figures are taken on the last picture
};

// The methods compared; a comparator adds its entry here.
std::vector<HdrMethod> Methods() {
    std::vector<HdrMethod> methods{{"tvx_hdr_bokeh", LibraryHdr, 5}};
#ifdef CAPBOKEH_BENCH_OPENCV
    methods.push_back({"merge_mertens", MertensHdr, 2});
#endif
    return methods;
}

double CpuMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v[v.size() / 2];
}

void Clipped(const HostImage& image, double* high, double* low) {
    size_t h = 0, l = 0;
    for (uint32_t y = 0; y < image.height(); ++y) {
        const uint8_t* line = image.line(0, y);
        for (uint32_t x = 0; x < image.width(); ++x) {
            h += line[x] >= kLumaHigh;
            l += line[x] <= kLumaLow;
        }
    }
    const double n = double(image.width()) * image.height();
    *high = 100 * double(h) / n;
    *low = 100 * double(l) / n;
}

// Luma averaged over kDetail x kDetail blocks, and a region at that scale (the
// block's centre pixel): the sensor's pixel noise, which a dark frame shows as much
// as a bright one, drops out of the contrast figures while texture stays.
constexpr int kDetail = 4;
Luma Shrink(const Luma& l) {
    Luma out;
    out.width = l.width / kDetail;
    out.height = l.height / kDetail;
    out.values.assign(size_t(out.width) * out.height, 0.0f);
    for (int y = 0; y < out.height * kDetail; ++y)
        for (int x = 0; x < out.width * kDetail; ++x)
            out.values[size_t(y / kDetail) * out.width + x / kDetail] +=
                l.at(x, y) / (kDetail * kDetail);
    return out;
}
// Marks the samples whose whole 9 x 9 window lies in the area: contrast inside it,
// not across its outline.
Region Shrink(const Region& region, int width, int height) {
    const int w = width / kDetail, h = height / kDetail;
    std::vector<int> inside(size_t(w + 1) * (h + 1), 0);  // summed area
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            inside[size_t(y + 1) * (w + 1) + x + 1] =
                region[size_t(y * kDetail + kDetail / 2) * width + x * kDetail + kDetail / 2] +
                inside[size_t(y) * (w + 1) + x + 1] + inside[size_t(y + 1) * (w + 1) + x] -
                inside[size_t(y) * (w + 1) + x];
    auto sum = [&](int x0, int y0, int x1, int y1) {
        return inside[size_t(y1) * (w + 1) + x1] - inside[size_t(y0) * (w + 1) + x1] -
               inside[size_t(y1) * (w + 1) + x0] + inside[size_t(y0) * (w + 1) + x0];
    };
    Region out(size_t(w) * h);
    for (int y = 4; y + 4 < h; ++y)
        for (int x = 4; x + 4 < w; ++x) out[size_t(y) * w + x] = sum(x - 4, y - 4, x + 5, y + 5) == 81;
    return out;
}

// Over the samples of region (every 2nd in each direction): the sum of the luma's
// standard deviation in the 9 x 9 window around them, over the window's mean when
// relative, and the number of windows.
double LocalContrast(const Luma& l, const Region& region, bool relative, size_t* windows = nullptr) {
    double total = 0;
    size_t n = 0;
    for (int y = 4; y + 4 < l.height; y += 2)
        for (int x = 4; x + 4 < l.width; x += 2) {
            if (!region[size_t(y) * l.width + x]) continue;
            double sum = 0, sum2 = 0;
            for (int j = -4; j <= 4; ++j)
                for (int i = -4; i <= 4; ++i) {
                    const double v = l.at(x + i, y + j);
                    sum += v;
                    sum2 += v * v;
                }
            const double mean = sum / 81;
            const double spread = sqrt(std::max(0.0, sum2 / 81 - mean * mean));
            total += relative ? spread / std::max(mean, 1.0) : spread;
            ++n;
        }
    if (windows) *windows = n;
    return total;
}

// Relative local contrast of picture over frame's in region (all at the detail
// scale); none when the region holds too few windows to tell.
double ContrastKept(const Luma& picture, const Luma& frame, const Region& region) {
    size_t windows = 0;
    const double own = LocalContrast(frame, region, true, &windows);
    if (windows < 100 || own <= 0) return NAN;
    return LocalContrast(picture, region, true) / own;
}

// Mean |Cb - 128| + |Cr - 128| where the EV 0 frame is not clipped: the colour kept.
double Chroma(const HostImage& image, const HostImage& reference) {
    double sum = 0;
    size_t n = 0;
    for (uint32_t cy = 0; cy < image.height() / 2; ++cy)
        for (uint32_t cx = 0; cx < image.width() / 2; ++cx) {
            const int luma = reference.line(0, 2 * cy)[2 * cx];
            if (luma >= kLumaHigh || luma <= kLumaLow) continue;
            const uint8_t* c = image.line(1, cy) + 2 * cx;
            sum += std::abs(c[0] - 128) + std::abs(c[1] - 128);
            ++n;
        }
    return n ? sum / double(n) : NAN;
}

// The target where the scene has none: the EV 0 frame's light through the target's
// tone curve (right wherever EV 0 is well exposed, which is all it is used for).
capbokeh::Picture TargetFromReference(const capbokeh::Picture& ev0) {
    float light[256];
    for (int v = 0; v < 256; ++v) light[v] = float(Linear(v) / capbokeh::scenes::kMidGreyGain);
    capbokeh::Picture out(ev0.width, ev0.height, 3);
    for (size_t i = 0; i < size_t(ev0.width) * ev0.height; ++i) {
        const uint8_t* p = ev0.pixels.data() + 3 * i;
        capbokeh::scenes::HdrTone({light[p[0]], light[p[1]], light[p[2]]}, out.pixels.data() + 3 * i);
    }
    return out;
}

// Block means of luma over kBlock x kBlock blocks; NaN for a block not all in region.
std::vector<double> BlockMeans(const Luma& l, const Region& region, int* columns, int* rows) {
    *columns = l.width / kBlock;
    *rows = l.height / kBlock;
    std::vector<double> means(size_t(*columns) * *rows, NAN);
    for (int by = 0; by < *rows; ++by)
        for (int bx = 0; bx < *columns; ++bx) {
            double sum = 0;
            bool whole = true;
            for (int y = by * kBlock; y < (by + 1) * kBlock && whole; ++y)
                for (int x = bx * kBlock; x < (bx + 1) * kBlock; ++x) {
                    const size_t i = size_t(y) * l.width + x;
                    if (!region[i]) {
                        whole = false;
                        break;
                    }
                    sum += l.values[i];
                }
            if (whole) means[size_t(by) * *columns + bx] = sum / (kBlock * kBlock);
        }
    return means;
}

// Where the guide (the frame that shows the sky unclipped) rises from a sky block to
// a neighbour by a level or more: the picture's largest fall instead, and the share
// (%) of those steps where it falls by more than a level.
void SkyReversals(const std::vector<double>& guide, const std::vector<double>& picture,
                  int columns, int rows, double* largest, double* share) {
    double fall = 0;
    size_t steps = 0, reversed = 0;
    auto step = [&](size_t a, size_t b) {
        if (std::isnan(guide[a]) || std::isnan(guide[b]) || guide[a] >= kLumaHigh ||
            guide[b] >= kLumaHigh)
            return;
        const double rise = guide[b] - guide[a];
        if (fabs(rise) < 1) return;
        const double f = (rise > 0 ? -1 : 1) * (picture[b] - picture[a]);
        fall = std::max(fall, f);
        ++steps;
        reversed += f > 1;
    };
    for (int by = 0; by < rows; ++by)
        for (int bx = 0; bx < columns; ++bx) {
            const size_t i = size_t(by) * columns + bx;
            if (bx + 1 < columns) step(i, i + 1);
            if (by + 1 < rows) step(i, i + columns);
        }
    *largest = steps ? fall : NAN;
    *share = steps ? 100.0 * double(reversed) / double(steps) : NAN;
}

// Share (%) of pixels more than kGhostLevels off target once the picture's luma is
// mapped onto the target's by matching their histograms.
double FarOff(const Luma& picture, const Luma& target) {
    std::vector<double> own(257, 0.0), want(257, 0.0);
    for (float v : picture.values) own[size_t(std::clamp(int(v + 0.5f), 0, 255)) + 1] += 1;
    for (float v : target.values) want[size_t(std::clamp(int(v + 0.5f), 0, 255)) + 1] += 1;
    for (size_t i = 1; i < 257; ++i) {
        own[i] += own[i - 1];
        want[i] += want[i - 1];
    }
    float map[256];
    size_t t = 0;
    for (int v = 0; v < 256; ++v) {
        const double middle = 0.5 * (own[size_t(v)] + own[size_t(v) + 1]);
        while (t < 255 && want[t + 1] < middle) ++t;
        map[v] = float(t);
    }
    size_t far = 0;
    for (size_t i = 0; i < picture.values.size(); ++i)
        far += fabs(map[std::clamp(int(picture.values[i] + 0.5f), 0, 255)] - target.values[i]) >
               kGhostLevels;
    return 100.0 * double(far) / double(picture.values.size());
}

// Pixels more than 16 away from where two renders of the EV 0 frame differ (the
// ball one of them shows; the same pose and noise otherwise).
Region BallFree(const capbokeh::Picture& a, const capbokeh::Picture& b) {
    const int w = a.width, h = a.height, reach = 16;
    Region differs(size_t(w) * h);
    for (size_t i = 0; i < differs.size(); ++i)
        for (int c = 0; c < 3; ++c)
            differs[i] |= std::abs(a.pixels[3 * i + c] - b.pixels[3 * i + c]) > 2;
    // Spread along lines, then columns.
    Region across(differs.size());
    for (int y = 0; y < h; ++y) {
        int last = -1000000;
        for (int x = 0; x < w; ++x) {
            if (differs[size_t(y) * w + x]) last = x;
            across[size_t(y) * w + x] = x - last <= reach;
        }
        last = 1000000;
        for (int x = w - 1; x >= 0; --x) {
            if (differs[size_t(y) * w + x]) last = x;
            across[size_t(y) * w + x] |= last - x <= reach;
        }
    }
    Region free(differs.size(), 1);
    for (int x = 0; x < w; ++x) {
        int last = -1000000;
        for (int y = 0; y < h; ++y) {
            if (across[size_t(y) * w + x]) last = y;
            if (y - last <= reach) free[size_t(y) * w + x] = 0;
        }
        last = 1000000;
        for (int y = h - 1; y >= 0; --y) {
            if (across[size_t(y) * w + x]) last = y;
            if (last - y <= reach) free[size_t(y) * w + x] = 0;
        }
    }
    return free;
}

int FrameAt(const SceneData& s, int ev) {
    const std::vector<int>& e = s.capture.capture.exposures;
    for (size_t i = 0; i < e.size() && i < s.frames.size(); ++i)
        if (e[i] == ev) return int(i);
    return -1;
}

}  // namespace

void ScoreHdr(SceneData& s, nlohmann::json* json, Table* times) {
    const int dark = FrameAt(s, -2), bright = FrameAt(s, 2);
    if (s.frames.size() < 3 || dark < 0 || bright < 0) return;
    Table clipped("HDR: clipped luma, % of pixels (250 up, 5 down)", "frame", {"high", "low"});
    const char* names[] = {"EV 0", "EV -2", "EV +2"};
    for (size_t i = 0; i < 3; ++i) {
        double high, low;
        Clipped(s.frames[i], &high, &low);
        clipped.row(names[i], {high, low});
    }
    const bool truth = bool(s.capture.truthHdr);
    const capbokeh::Picture target =
        truth ? *s.capture.truthHdr : TargetFromReference(capbokeh::YuvToPicture(s.main()));
    Table figures(std::string("HDR against ") + (truth ? "truth_hdr.png" : "EV 0 through the target's curve") +
                      " where EV 0 is well exposed: mean CIEDE2000, luma difference; local "
                      "contrast (%) where EV 0 clips over EV -2's, where it crushes over EV +2's, "
                      "where it clips over the target's (1 = the target's); sky: largest fall "
                      "(levels) and % of rising steps reversed; high-frequency energy (%) over EV "
                      "0's; % of pixels far off the target (whole targets only); chroma kept",
                  "method",
                  {"de2000", "luma_diff", "contrast_clipped", "contrast_crushed", "contrast_kept",
                   "sky_fall", "sky_reversed", "hf", "far_off", "chroma_ev0", "chroma"});
    const Luma ev0 = LumaOf(s.main());
    const Luma darkLuma = LumaOf(s.frames[size_t(dark)]);
    const Luma brightLuma = LumaOf(s.frames[size_t(bright)]);
    const size_t n = ev0.values.size();
    Region clippedArea(n), crushedArea(n), wellExposed(n), sky(n);
    for (size_t i = 0; i < n; ++i) {
        clippedArea[i] = ev0.values[i] >= kLumaHigh;
        crushedArea[i] = ev0.values[i] < kDeepShadow;
        wellExposed[i] = ev0.values[i] >= kWellLow && ev0.values[i] <= kWellHigh;
        // At infinity (the smallest disparity code) and off the subject.
        sky[i] = s.capture.truth.pixels[i] <= 1 && s.regions.background[i];
    }
    const Luma targetLuma = LumaOf(target);
    const Region clippedDetail = Shrink(clippedArea, ev0.width, ev0.height);
    const Region crushedDetail = Shrink(crushedArea, ev0.width, ev0.height);
    const Luma darkDetail = Shrink(darkLuma), brightDetail = Shrink(brightLuma);
    const double targetContrast = LocalContrast(Shrink(targetLuma), clippedDetail, false);
    int columns = 0, rows = 0;
    // The target where it is whole (it lies as the reference does, shake or not),
    // else the EV -2 frame.
    const std::vector<double> guide = BlockMeans(truth ? targetLuma : darkLuma, sky, &columns, &rows);
    const double ev0Energy = HighFrequency(ev0, s.regions.all);

    auto score = [&](const std::string& name, const HostImage& picture) {
        const Luma l = LumaOf(picture);
        const capbokeh::Picture rgb = capbokeh::YuvToPicture(picture);
        double deSum = 0, lumaSum = 0;
        size_t count = 0;
        for (size_t i = 0; i < n; i += 3) {
            if (!wellExposed[i]) continue;
            deSum += Ciede2000(rgb.pixels.data() + 3 * i, target.pixels.data() + 3 * i);
            lumaSum += fabs(double(l.values[i]) - targetLuma.values[i]);
            ++count;
        }
        const Luma detail = Shrink(l);
        double fall, reversed;
        SkyReversals(guide, BlockMeans(l, sky, &columns, &rows), columns, rows, &fall, &reversed);
        figures.row(name, {count ? deSum / double(count) : NAN, count ? lumaSum / double(count) : NAN,
                           100 * ContrastKept(detail, darkDetail, clippedDetail),
                           100 * ContrastKept(detail, brightDetail, crushedDetail),
                           targetContrast > 0
                               ? LocalContrast(detail, clippedDetail, false) / targetContrast
                               : NAN,
                           fall, reversed, 100 * HighFrequency(l, s.regions.all) / ev0Energy,
                           truth ? FarOff(l, targetLuma) : NAN, Chroma(s.main(), s.main()),
                           Chroma(picture, s.main())});
    };

    // Hand-held: the same scene shot still (no shake, no ball), fused by each method,
    // to compare with away from the ball: as sharp, and alike.
    std::optional<SceneData> still;
    Region awayFromBall;
    if (s.handheld) {
        still = LoadScene(s.name, {uint32_t(s.width()), uint32_t(s.height())}, false, false);
        awayFromBall = BallFree(s.capture.mains.front(), still->capture.mains.front());
    }
    Table steady("HDR hand-held against the same method on the still bracket, away from the "
                 "ball: high-frequency energy (%) and mean luma difference",
                 "method", {"hf_vs_still", "diff_vs_still"});

    Table speed("HDR time, ms (median of the runs; CPU of all threads; " +
                    std::to_string(kThreads) + " threads each)",
                "method", {"wall", "cpu", "runs"});
    score("EV 0 frame", s.main());
    for (const HdrMethod& method : Methods()) {
        HostImage fused;
        std::vector<double> wall, cpu;
        for (int run = 0; run < method.runs; ++run) {
            const double cpuStart = CpuMilliseconds();
            const auto start = std::chrono::steady_clock::now();
            fused = method.run(s);
            wall.push_back(MillisecondsSince(start));
            cpu.push_back(CpuMilliseconds() - cpuStart);
        }
        times->row(std::string("hdr ") + method.name, {Median(wall)});
        speed.row(method.name, {Median(wall), Median(cpu), double(method.runs)});
        if (fused.width() == 0) {
            clipped.row(std::string(method.name) + " (failed)", {});
            continue;
        }
        double high, low;
        Clipped(fused, &high, &low);
        clipped.row(method.name, {high, low});
        score(method.name, fused);
        if (still) {
            const HostImage calm = method.run(*still);
            const Luma l = LumaOf(fused), c = LumaOf(calm);
            double diff = 0;
            size_t count = 0;
            for (size_t i = 0; i < l.values.size(); ++i)
                if (awayFromBall[i]) {
                    diff += fabs(double(l.values[i]) - c.values[i]);
                    ++count;
                }
            steady.row(method.name, {100 * HighFrequency(l, awayFromBall) / HighFrequency(c, awayFromBall),
                                     count ? diff / double(count) : NAN});
        }
        if (!s.picturesDir.empty())
            capbokeh::WritePng(s.picturesDir + "/" + s.name + (s.handheld ? "_handheld" : "") +
                                   "_hdr_" + method.name + ".png",
                               capbokeh::YuvToPicture(fused));
    }
    clipped.print(stdout);
    figures.print(stdout);
    if (still) steady.print(stdout);
    speed.print(stdout);
    if (still) (*json)["hdr_still"] = steady.json();
    (*json)["hdr_clipped"] = clipped.json();
    (*json)["hdr"] = figures.json();
    (*json)["hdr_time"] = speed.json();
}

}  // namespace quality
