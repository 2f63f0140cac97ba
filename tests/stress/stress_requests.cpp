// Stress run of the plugin as the host drives it: N plugin objects, each on
// its own thread, each taking M requests of an HDR capture with face beauty
// on. Every request must return 0 with "ret:0"; the runtime's stop must
// report nothing left alive (the process-wide stage mutexes excepted); the
// resident memory after the first tenth of the requests must stay where it
// is. Prints the figures; exit status 0 when all of that holds.
//
//   capbokeh_stress [--objects N] [--requests M] [--size WxH]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <capbokeh/logcat_capture.h>
#include <vodebug/VoDebug.h>

#include "CaptureDescription.h"
#include "CaptureMetadata.h"
#include "HostError.h"
#include "HostImage.h"
#include "ImageFiles.h"
#include "PluginHost.h"

using namespace capbokeh;

namespace {

struct Options {
    int objects = 8;
    int requests = 500;
    uint32_t width = 640;
    uint32_t height = 480;
};

// Lines the runtime logs, kept for the check at stop.
constexpr int kAndroidLogError = 6;
std::mutex gLinesMutex;
std::vector<std::pair<int, std::string>> gLines;

// Only the lines the checks look at are kept, so that the program's own
// memory does not grow with the run.
void Keep(void*, int priority, const char*, const char* text) {
    if (priority < kAndroidLogError && strstr(text, "REPORT SATRT") == nullptr) return;
    std::lock_guard<std::mutex> lock(gLinesMutex);
    gLines.emplace_back(priority, text);
}

long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A textured picture with a brighter oval where the face is, darker by ev stops.
Picture Scene(uint32_t width, uint32_t height, int ev, uint32_t seed) {
    Picture picture(int(width), int(height), 3);
    const double gain = ev >= 0 ? 1.0 + ev * 0.25 : 1.0 / (1.0 - ev * 0.25);
    uint32_t noise = seed * 2654435761u + 1;
    for (int y = 0; y < picture.height; ++y) {
        uint8_t* row = picture.row(y);
        for (int x = 0; x < picture.width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const double dx = (x - picture.width / 2.0) / (picture.width / 8.0);
            const double dy = (y - picture.height / 2.5) / (picture.height / 5.0);
            const bool face = dx * dx + dy * dy < 1.0;
            const int base = face ? 190 : 60 + (x * 97 / picture.width) + ((x / 8 + y / 8) % 2) * 30;
            for (int c = 0; c < 3; ++c) {
                const double v = (base + int(noise >> (27 - c)) % 12 - (face ? c * 20 : c * 5)) * gain;
                row[3 * x + c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
    return picture;
}

std::string CaptureJson(uint32_t width, uint32_t height) {
    const int fw = int(width / 4), fh = int(height * 2 / 5);
    const int fl = int(width / 2) - fw / 2, ft = int(height / 2.5) - fh / 2;
    char text[1024];
    snprintf(text, sizeof(text),
             "{\"fNumber\": 1.4, \"iso\": 200, \"afState\": \"focused-locked\","
             " \"faces\": [{\"left\": %d, \"top\": %d, \"width\": %d, \"height\": %d}],"
             " \"focusRegion\": {\"left\": %d, \"top\": %d, \"width\": %d, \"height\": %d},"
             " \"hdr\": {\"enabled\": true, \"exposures\": [0, -2, 2]},"
             " \"beauty\": {\"mode\": 1, \"skinSmoothRatio\": 60, \"enlargeEyeRatio\": 20,"
             " \"lipsRatio\": 30}}",
             fl, ft, fw, fh, fl + fw / 4, ft + fh / 4, fw / 2, fh / 2);
    return text;
}

bool ParseArguments(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        if (flag == "--objects") {
            options->objects = atoi(value);
        } else if (flag == "--requests") {
            options->requests = atoi(value);
        } else if (flag == "--size") {
            if (!ParseSize(value, &options->width, &options->height)) return false;
        } else {
            return false;
        }
    }
    return options->objects > 0 && options->requests > 0;
}

void MakeSysroot(const std::string& root) {
    std::filesystem::create_directories(root + "/vendor/etc/camera");
    std::filesystem::create_directories(root + "/data/vendor/camera");
    std::ofstream(root + "/vendor/etc/camera/camxoverridesettings.txt")
        << "#\nSDK_PROJECT_NAME=BOKEH_CAPTURE\n";
    std::ofstream(root + "/data/vendor/camera/com.talvex.dcal.wu.data", std::ios::binary)
        << std::string(4096, '\0');
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseArguments(argc, argv, &options)) {
        fprintf(stderr, "usage: %s [--objects N] [--requests M] [--size WxH]\n", argv[0]);
        return 2;
    }
    char root[] = "/tmp/capbokeh-stress-XXXXXX";
    if (mkdtemp(root) == nullptr) return 2;
    MakeSysroot(root);
    setenv("CAPBOKEH_SYSROOT", root, 1);
    capbokeh_logcat_set_sink(Keep, nullptr);

    int failures = 0;
    long warmKiB = 0, endKiB = 0;
    size_t stopReports = 0, errorLines = 0, timeOuts = 0;
    const auto begin = std::chrono::steady_clock::now();
    try {
        const CaptureDescription capture =
            ParseCapture(CaptureJson(options.width, options.height), "stress capture");
        const Size size{options.width, options.height};
        const CaptureMetadata metadata(capture, size, 3);
        std::vector<HostImage> mains;
        for (int i = 0; i < 3; ++i)
            mains.push_back(PictureToYuv(Scene(size.width, size.height, capture.exposure(i), 1)));
        const HostImage aux = PictureToYuv(Scene(size.width, size.height, 0, 2));

        PluginHost host(DefaultPluginPath());
        std::atomic<int> done{0};
        std::atomic<int> bad{0};
        std::vector<std::thread> threads;
        for (int o = 0; o < options.objects; ++o) {
            threads.emplace_back([&, o] {
                std::unique_ptr<PluginObject> object = host.createObject();
                std::vector<HostImage> outputs = MakeOutputs(size.width, size.height, 3);
                std::vector<HostImage*> outputPointers;
                for (HostImage& output : outputs) outputPointers.push_back(&output);
                std::vector<Frame> frames;
                for (size_t i = 0; i < mains.size(); ++i) frames.push_back({&mains[i], metadata.main(i)});
                const Frame auxFrame{&aux, metadata.aux()};
                for (int r = 0; r < options.requests; ++r) {
                    voalgo2::ProcessRequestInfo request = BuildRequest(
                        frames, auxFrame, nullptr, outputPointers, uint32_t(r), uint64_t(o) << 32 | r);
                    const int status = object->process(&request);
                    const std::vector<RequestSummary> summaries = object->summaries();
                    const bool ok = status == 0 && !summaries.empty() &&
                                    summaries.back().text.find(" ret:0}") != std::string::npos;
                    if (!ok) {
                        bad++;
                        fprintf(stderr, "object %d request %d: status %d, summary %s\n", o, r,
                                status, summaries.empty() ? "none" : summaries.back().text.c_str());
                    }
                    done++;
                }
            });
        }
        const int total = options.objects * options.requests;
        while (done.load() < total) {
            if (warmKiB == 0 && done.load() >= total / 10) warmKiB = ResidentKiB();
            // The host keeps the offline log for its file; this run has none.
            vodebug::VoDebugInterface::getInstance()->clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (std::thread& thread : threads) thread.join();
        endKiB = ResidentKiB();
        if (warmKiB == 0) warmKiB = endKiB;
        failures = bad.load();
        // Objects are gone: the last one's destroy stopped the runtime.
    } catch (const HostError& error) {
        fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    capbokeh_logcat_set_sink(nullptr, nullptr);
    for (const auto& [priority, line] : gLines) {
        if (line.find("REPORT SATRT") != std::string::npos &&
            line.find("MUTEX REPORT") == std::string::npos) {
            stopReports++;
            fprintf(stderr, "reported at stop: %s", line.c_str());
        }
        if (priority < kAndroidLogError) continue;
        // A stage slower than its forecast (sanitizers, a loaded machine) is
        // reported by its detector; that is the detector's job, not a fault.
        if (line.find("PERFORMANCE TIME OUT ERROR") != std::string::npos) {
            timeOuts++;
        } else if (errorLines++ < 5) {
            fprintf(stderr, "error line: %s", line.c_str());
        }
    }
    std::filesystem::remove_all(root);

    const long growthKiB = endKiB - warmKiB;
    // Flat: no more than 8 MiB or 5 % over the resident size after warm-up.
    const bool flat = growthKiB <= std::max(8L * 1024, warmKiB / 20);
    printf("stress: %d objects x %d requests of %ux%u in %.1f s: %d failed, %zu error lines, "
           "%zu stage time-outs reported, %zu reports at stop, resident %ld KiB after a tenth, "
           "%ld KiB at the end (%+ld KiB)%s\n",
           options.objects, options.requests, options.width, options.height, seconds, failures,
           errorLines, timeOuts, stopReports, warmKiB, endKiB, growthKiB, flat ? "" : " NOT FLAT");
    return failures == 0 && errorLines == 0 && stopReports == 0 && flat ? 0 : 1;
}
