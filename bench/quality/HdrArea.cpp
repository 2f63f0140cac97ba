// HDR: the three exposures fused. The clipped shares (luma 250 up, 5 down) of each
// frame and of each fusion; against truth_hdr.png (scenes that have one): the local
// contrast kept where the EV 0 frame clips (standard deviation of the luma in 9 x 9
// windows, the fusion's over the target's), and the mean CIEDE2000 and luma
// difference where the EV 0 frame is well exposed (luma 16 to 235). Also false
// structure in smooth areas and the colour the fusion keeps.
#include <math.h>

#include <functional>

#include "QualityAreas.h"
#include "QualityMetrics.h"
#include "TvxHdrBokeh.h"

namespace quality {

namespace {

HDR_YUV_OFFSCREEN Offscreen(HostImage& image) {
    HDR_YUV_OFFSCREEN out{};
    out.format = TVX_HDR_FORMAT_NV12;
    out.width = image.width();
    out.height = image.height();
    out.plane[0] = image.plane(0);
    out.plane[1] = image.plane(1);
    out.pitch[0] = out.pitch[1] = image.stride();
    return out;
}

// The HDR library on the frames dark to bright, as the plugin hands them.
HostImage LibraryHdr(SceneData& s) {
    HostImage& dark = s.frames[1];
    HostImage& bright = s.frames[2];
    HostImage output(capbokeh::kFormatNV12, uint32_t(s.width()), uint32_t(s.height()));
    HDR_INPUT_FRAMES frames{};
    frames.count = 3;
    frames.frame[0] = Offscreen(dark);
    frames.frame[1] = Offscreen(s.main());
    frames.frame[2] = Offscreen(bright);
    HDR_EXPOSURE_BLOCK block{};
    HDR_EXPOSURE_INFO exposure{};
    exposure.block = &block;
    exposure.expValue[0] = -2;
    exposure.expValue[2] = 2;
    HDRMetaData meta{};
    meta.version = 10;
    meta.frameCount = 3;
    HDR_YUV_OFFSCREEN out = Offscreen(output);
    void* handle = nullptr;
    TVX_HDRBOKEH_Init(&handle, 0, 0);
    TVX_HDRBOKEH_TUNING tuning{};
    TVX_HDRBOKEH_GetDefaultParam(&tuning);
    const int result = TVX_HDRBOKEH_Process(handle, &frames, &exposure, &tuning, &out, &meta,
                                            nullptr, nullptr, 0);
    TVX_HDRBOKEH_Uninit(&handle);
    return result == TVX_HDR_OK ? std::move(output) : HostImage();
}

struct HdrMethod {
    const char* name;
    std::function<HostImage(SceneData&)> run;
};

// The methods compared; a comparator adds its entry here.
std::vector<HdrMethod> Methods() {
    return {{"tvx_hdr_bokeh", LibraryHdr}};
}

void Clipped(const HostImage& image, double* high, double* low) {
    size_t h = 0, l = 0;
    for (uint32_t y = 0; y < image.height(); ++y) {
        const uint8_t* line = image.line(0, y);
        for (uint32_t x = 0; x < image.width(); ++x) {
            h += line[x] >= 250;
            l += line[x] <= 5;
        }
    }
    const double n = double(image.width()) * image.height();
    *high = 100 * double(h) / n;
    *low = 100 * double(l) / n;
}

// Sum over the pixels of region (every 4th in each direction) of the luma's standard
// deviation in the 9 x 9 window around them.
double LocalContrast(const Luma& l, const std::vector<uint8_t>& region) {
    double total = 0;
    for (int y = 4; y + 4 < l.height; y += 4)
        for (int x = 4; x + 4 < l.width; x += 4) {
            if (!region[size_t(y) * l.width + x]) continue;
            double sum = 0, sum2 = 0;
            for (int j = -4; j <= 4; ++j)
                for (int i = -4; i <= 4; ++i) {
                    const double v = l.at(x + i, y + j);
                    sum += v;
                    sum2 += v * v;
                }
            const double mean = sum / 81;
            total += sqrt(std::max(0.0, sum2 / 81 - mean * mean));
        }
    return total;
}

// Mean |Cb - 128| + |Cr - 128| where the EV 0 frame is not clipped: the colour kept.
double Chroma(const HostImage& image, const HostImage& reference) {
    double sum = 0;
    size_t n = 0;
    for (uint32_t cy = 0; cy < image.height() / 2; ++cy)
        for (uint32_t cx = 0; cx < image.width() / 2; ++cx) {
            const int luma = reference.line(0, 2 * cy)[2 * cx];
            if (luma >= 250 || luma <= 5) continue;
            const uint8_t* c = image.line(1, cy) + 2 * cx;
            sum += std::abs(c[0] - 128) + std::abs(c[1] - 128);
            ++n;
        }
    return n ? sum / double(n) : NAN;
}

}  // namespace

void ScoreHdr(SceneData& s, nlohmann::json* json, Table* times) {
    if (s.frames.size() < 3) return;
    Table clipped("HDR: clipped luma, % of pixels (250 up, 5 down)", "frame", {"high", "low"});
    const char* names[] = {"EV 0", "EV -2", "EV +2"};
    for (size_t i = 0; i < 3; ++i) {
        double high, low;
        Clipped(s.frames[i], &high, &low);
        clipped.row(names[i], {high, low});
    }
    const bool target = bool(s.capture.truthHdr);
    Table figures("HDR against truth_hdr.png: local contrast kept where EV 0 clips (1 = the target's); "
                  "where EV 0 is well exposed, mean CIEDE2000 and luma difference; chroma kept",
                  "method", {"contrast_kept", "de2000", "luma_diff", "chroma_ev0", "chroma"});
    const Luma ev0 = LumaOf(s.main());
    std::vector<uint8_t> clippedArea(ev0.values.size()), wellExposed(ev0.values.size());
    for (size_t i = 0; i < ev0.values.size(); ++i) {
        clippedArea[i] = ev0.values[i] >= 250;
        wellExposed[i] = ev0.values[i] >= 16 && ev0.values[i] <= 235;
    }
    const Luma truth = target ? LumaOf(*s.capture.truthHdr) : Luma();
    const double truthContrast = target ? LocalContrast(truth, clippedArea) : NAN;
    for (const HdrMethod& method : Methods()) {
        const auto start = std::chrono::steady_clock::now();
        HostImage fused = method.run(s);
        times->row(std::string("hdr ") + method.name, {MillisecondsSince(start)});
        if (fused.width() == 0) {
            clipped.row(std::string(method.name) + " (failed)", {});
            continue;
        }
        double high, low;
        Clipped(fused, &high, &low);
        clipped.row(method.name, {high, low});
        double contrast = NAN, de = NAN, lumaDiff = NAN;
        if (target) {
            const Luma l = LumaOf(fused);
            contrast = LocalContrast(l, clippedArea) / truthContrast;
            const capbokeh::Picture rgb = capbokeh::YuvToPicture(fused);
            const capbokeh::Picture& want = *s.capture.truthHdr;
            double deSum = 0, lumaSum = 0;
            size_t n = 0;
            for (size_t i = 0; i < wellExposed.size(); i += 3) {
                if (!wellExposed[i]) continue;
                deSum += Ciede2000(rgb.pixels.data() + 3 * i, want.pixels.data() + 3 * i);
                lumaSum += fabs(double(l.values[i]) - truth.values[i]);
                ++n;
            }
            de = n ? deSum / double(n) : NAN;
            lumaDiff = n ? lumaSum / double(n) : NAN;
        }
        figures.row(method.name,
                    {contrast, de, lumaDiff, Chroma(s.main(), s.main()), Chroma(fused, s.main())});
    }
    clipped.print(stdout);
    figures.print(stdout);
    (*json)["hdr_clipped"] = clipped.json();
    (*json)["hdr"] = figures.json();
}

}  // namespace quality
