/*
 * Takes a capture through the plugin and turns what comes back into files. Frames come from the
 * user's files or from a rendered scene and end up alike in CaptureFrames; then the sysroot,
 * environment and properties are set, and only after that is the plugin loaded. Each plugin object
 * runs its requests on a thread of its own with its own buffers and records, and the threads meet
 * in one callback guarded by a mutex. The portrait, depth and other pictures come from the first
 * object's last request, while summaries and faults cover all requests. RunReport skips all of
 * this and builds the page from a folder that already has outputs.
 */
#include "Session.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <cutils/properties.h>
#include <nlohmann/json.hpp>
#include <vodebug/VoDebug.h>
#include <VoalgoCaptureDepth.h>

#include "Calibration.h"
#include "CaptureMetadata.h"
#include "DepthOutput.h"
#include "ImageFiles.h"
#include "LensBlur.h"
#include "LogWarnings.h"
#include "OutputFolder.h"
#include "PortraitFile.h"
#include "Progress.h"
#include "Report.h"
#include "PluginHost.h"
#include "SyntheticScene.h"

namespace capbokeh {

namespace fs = std::filesystem;

namespace {

const char kDumpProperty[] = "persist.vendor.camera.algoengine.tvxcapbokeh.dump";
// Also read back in RunCommand, since some debug views leave no depth map to expect.
const char kDebugViewProperty[] = "persist.vendor.camera.voalgo.cb.debugview";
const char kDrawRoiProperty[] = "persist.vendor.camera.voalgo.cb.drawroi";
const char kLiteModeProperty[] = "persist.vendor.camera.voalgo.cb.LiteMode";

std::string SizeText(Size size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}
Size SizeOf(const HostImage& image) {
    return {image.width(), image.height()};
}

// The frames of one capture as the plugin receives them, all NV12.
struct CaptureFrames {
    CaptureDescription capture;
    // Must not be empty: the first frame sets the main size and becomes input.jpg.
    std::vector<HostImage> mains;
    HostImage aux;
    std::optional<HostImage> md;
    // The demo's scene: what only it knows (its frames are moved out above).
    std::optional<SyntheticCapture> scene;
};

// Converts to YUV, resizing first when a different size is wanted. The check for even sides covers
// only pictures kept at their own size: 4001x3000 is refused without a wanted size but accepted
// when 4000x3000 is asked for.
HostImage Resampled(const Picture& picture, std::optional<Size> want, const std::string& what) {
    Size size{uint32_t(picture.width), uint32_t(picture.height)};
    if (want && !(*want == size))
        return PictureToYuv(Resize(picture, int(want->width), int(want->height)));
    if (size.width % 2 != 0 || size.height % 2 != 0)
        throw HostError(what + " is " + SizeText(size) +
                        ": YUV 4:2:0 needs an even width and height (give the capture a size "
                        "to resample to)");
    return PictureToYuv(picture);
}

// Loads one frame as NV12 from a raw YUV file or an encoded picture. The role and the path go into
// error messages.
HostImage LoadFrame(const std::string& argument, std::optional<Size> want,
                    const std::string& role) {
    InputFile input = ParseInputFile(argument);
    const std::string what = role + " " + input.path;
    if (input.raw) {
        HostImage image = ReadYuv(input.path, input.width, input.height, input.format);
        // Only a raw frame of the wrong size takes the way through a Picture and back; otherwise
        // ToNv12 converts it directly, with no colour conversion or resizing.
        if (want && !(*want == SizeOf(image))) return Resampled(YuvToPicture(image), want, what);
        return ToNv12(image);
    }
    return Resampled(ReadPicture(input.path), want, what);
}

// Loads the frames a user named. The capture description is read first because its sizes decide
// whether each frame is resampled.
CaptureFrames LoadRun(const Options& options) {
    CaptureFrames frames;
    frames.capture = ReadCapture(options.capture);
    CaptureDescription& capture = frames.capture;
    for (size_t i = 0; i < options.mains.size(); ++i) {
        const std::string role = "main frame " + std::to_string(i + 1);
        frames.mains.push_back(LoadFrame(options.mains[i], capture.mainSize, role));
        // All main frames must match the first. With a mainSize they have all been resampled to
        // it, so this can fail only without one, as when a 4000x2250 frame follows a 4000x3000
        // one.
        const Size first = SizeOf(frames.mains.front()), size = SizeOf(frames.mains.back());
        if (!(size == first))
            throw HostError(role + " " + options.mains[i] + " is " + SizeText(size) +
                            ", the first main frame is " + SizeText(first) +
                            " (give the capture a mainSize to resample to)");
    }
    frames.aux = LoadFrame(options.aux, capture.auxSize, "aux frame");
    // The MD frame keeps its own size, as the capture gives none for it here.
    if (!options.md.empty()) frames.md = LoadFrame(options.md, std::nullopt, "MD frame");
    const Size main = SizeOf(frames.mains.front());
    CheckCaptureAgainst(capture, main, frames.mains.size(), options.capture);
    // Set only after the check, which therefore sees the description as it was read. From here on
    // both sizes are filled in, which PrepareSysroot needs when it writes a calibration and which
    // capture.json records.
    capture.mainSize = main;
    capture.auxSize = SizeOf(frames.aux);
    return frames;
}

// Renders the demo's scene and hands it over in the form LoadRun gives, plus the truth, mask and
// ideal portrait that only a rendered scene can have.
CaptureFrames LoadDemo(const Options& options, Progress& progress) {
    SceneOptions scene = DemoScene(options);
    // The build's tuning, so that the ideal lens blurs as much as the plugin is asked to.
    scene.radiusAtLevel0 = BokehRadiusAtLevel0(DefaultSysroot());
    progress.phase("rendering the " + scene.scene + " scene" + (scene.handheld ? " hand-held" : "") +
                   ", main " + SizeText(scene.main) + (scene.hdr ? ", three exposures" : "") +
                   (scene.ideal ? ", and its ideal portrait" : ""));
    SyntheticCapture rendered = RenderScene(scene);
    progress.end();
    std::string times = "frames in " + std::to_string(lround(rendered.framesSeconds * 1000)) + " ms";
    if (rendered.ideal)
        times += ", ideal portrait in " + std::to_string(lround(rendered.idealSeconds * 1000)) + " ms";
    progress.note(times);
    CaptureFrames frames;
    frames.capture = rendered.capture;
    for (const Picture& picture : rendered.mains) frames.mains.push_back(PictureToYuv(picture));
    frames.aux = PictureToYuv(rendered.aux);
    // The frames live on as YUV, so the rendered pictures are dropped before the rest is moved. In
    // frames.scene, mains and aux are therefore empty.
    rendered.mains.clear();
    rendered.aux = Picture();
    frames.scene = std::move(rendered);
    return frames;
}

// readlink adds no terminator, hence the byte held back for it. If the link cannot be read, the
// bare name is returned; ProgramDir is then empty and DefaultSysroot looks for "sysroot" in the
// working directory.
std::string ProgramPath() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return "capbokeh";
    self[n] = '\0';
    return self;
}

std::string ProgramDir() {
    return fs::path(ProgramPath()).parent_path().string();
}

// Makes the folder and any missing parents; one that already exists counts as success. The what
// argument only names the folder in the message.
void MakeDirectory(const std::string& path, const std::string& what) {
    std::error_code error;
    if (fs::exists(path, error) && !fs::is_directory(path, error))
        throw HostError("cannot make the " + what + " folder " + path +
                        ": a file of that name is in the way");
    // create_directories also reports false for a folder that was there before, so its result is
    // ignored and the folder itself is checked.
    fs::create_directories(path, error);
    if (error || !fs::is_directory(path))
        throw HostError("cannot make the " + what + " folder " + path + ": " +
                        (error ? error.message() : "it is not a folder"));
}

// Picks and prepares the sysroot; an empty result leaves device paths alone.
std::string PrepareSysroot(const Options& options, const CaptureFrames& frames) {
    // A capture that describes its rig gets a calibration of its own: in a sysroot of
    // its own unless one is named, so the build's is never overwritten.
    const std::optional<RigDescription>& rig = frames.capture.rig;
    // Three cases: a named sysroot is used as given, a rig without a named one gets the folder
    // sysroot under the output folder, and anything else gets the build's default, which may be
    // empty.
    const bool ownSysroot = options.sysroot.empty() && rig;
    std::string sysroot = options.sysroot;
    if (sysroot.empty())
        sysroot = ownSysroot ? (fs::path(options.out) / "sysroot").string() : DefaultSysroot();
    if (sysroot.empty()) return sysroot;
    // Made absolute so that it no longer depends on the working directory, and so that it can be
    // compared with the default below.
    sysroot = fs::absolute(sysroot).string();
    MakeDirectory(sysroot, "sysroot");
    if (ownSysroot) {
        // Parameter files of the build's sysroot, then the calibration of the rig.
        const std::string defaults = DefaultSysroot();
        std::error_code error;
        // Not copied when the default is the target itself. Files already in the folder from an
        // earlier run are kept, not replaced.
        if (!defaults.empty() && fs::absolute(defaults) != fs::path(sysroot))
            fs::copy(defaults, sysroot,
                     fs::copy_options::recursive | fs::copy_options::skip_existing, error);
    }
    // Applies to a named sysroot too: its calibration is written whenever the capture describes a
    // rig. The sizes were filled in when the frames were loaded.
    if (rig)
        WriteCalibration(sysroot, *rig, *frames.capture.mainSize, *frames.capture.auxSize);
    MakeDirectory(sysroot + "/data/vendor/camera", "dump");
    return sysroot;
}

// An option not given leaves the property alone, so a value from elsewhere, such as the properties
// file, stays in force.
void SetProperty(const char* key, std::optional<int> value) {
    if (value) property_set(key, std::to_string(*value).c_str());
}

// One request's outcome. The object and request indices start at 0 and are printed from 1;
// frameNum starts at 1 and runs on across all objects. An absent summary means the plugin
// delivered none for this request.
struct RequestRecord {
    int object = 0;
    int request = 0;
    uint32_t frameNum = 0;
    int result = 0;
    long long milliseconds = 0;
    std::optional<std::string> summary;
};

// A "name:%d" field of a summary; the last one when several carry the name.
std::optional<int> SummaryField(const std::optional<std::string>& summary, const std::string& name) {
    if (!summary) return std::nullopt;
    const std::string key = name + ":";
    size_t at = summary->rfind(key);
    // The key must not be the tail of a longer name: "ret:" inside "xret:" does not count. Only
    // the last occurrence is tried, so if that one is part of a longer name the result is empty.
    if (at == std::string::npos || (at > 0 && isalnum((unsigned char)(*summary)[at - 1])))
        return std::nullopt;
    const char* start = summary->c_str() + at + key.size();
    char* end = nullptr;
    long value = strtol(start, &end, 10);
    // No digits after the colon means no value, which is kept apart from a real 0. In
    // "{blurLevel:3,ret:0}", blurLevel gives 3 and ret gives 0.
    if (end == start) return std::nullopt;
    return int(value);
}

std::optional<int> SummaryRet(const std::string& summary) {
    // The summary ends "ret:%d}".
    return SummaryField(summary, "ret");
}

// What is wrong with a request, or empty when it gave a portrait.
std::string Fault(const RequestRecord& record) {
    // The checks go from the call itself to the stages inside it, and the first that fails is the
    // one reported; a ret is only looked for once a summary is known to exist.
    if (record.result != 0) return "processRequest returned " + std::to_string(record.result);
    if (!record.summary) return "no summary came back through resultCallback";
    std::optional<int> ret = SummaryRet(*record.summary);
    if (!ret) return "the summary carries no ret";
    if (*ret != 0)
        return "a stage failed (ret:" + std::to_string(*ret) +
               "); the portrait is the first main frame unblurred";
    return "";
}

// All that one thread works on. The outputs are reused by each of the object's requests, so they
// end up holding the last one's pictures.
struct ObjectRun {
    std::unique_ptr<PluginObject> object;
    std::vector<HostImage> outputs;
    std::vector<RequestRecord> records;
};

// The result line of a request, for standard output and run.log.
std::string RequestLine(const RequestRecord& record, int number, int total) {
    // The report's Times finds these lines in run.log by the " in N ms" part and shows the rest as
    // the name, so a change of wording here has to be matched there.
    std::string line = "capbokeh: request " + std::to_string(number) + "/" + std::to_string(total) +
                       " (object " + std::to_string(record.object + 1) + ", frame " +
                       std::to_string(record.frameNum) + "): processRequest " +
                       std::to_string(record.result) + " in " +
                       std::to_string(record.milliseconds) + " ms";
    if (!record.summary) return line + ", no summary";
    std::optional<int> ret = SummaryRet(*record.summary);
    return line + ", " + (ret ? "ret:" + std::to_string(*ret) : "no ret in summary");
}

// Called as each request ends, from the object's thread.
using RequestDone = std::function<void(const RequestRecord&, int number, int total)>;

// Sends one object's requests one after another on the calling thread. The frames and metadata are
// shared with the other objects' threads and only read here; everything written goes into run or
// through done.
void RunObject(const Options& options, const CaptureFrames& frames, const CaptureMetadata& metadata,
               int index, ObjectRun* run, const RequestDone& done) {
    std::vector<Frame> mains;
    for (size_t i = 0; i < frames.mains.size(); ++i)
        mains.push_back({&frames.mains[i], metadata.main(i)});
    // Frames point to the images and metadata rather than owning them, so both must outlive the
    // requests.
    const Frame aux{&frames.aux, metadata.aux()};
    const Frame md{frames.md ? &*frames.md : nullptr, metadata.md()};
    std::vector<HostImage*> outputs;
    for (HostImage& output : run->outputs) outputs.push_back(&output);
    const int total = options.objects * options.requests;
    for (int r = 0; r < options.requests; ++r) {
        RequestRecord record;
        record.object = index;
        record.request = r;
        // Unique across objects: with 3 requests each, the second object's first request is 1 * 3
        // + 0 + 1 = 4.
        record.frameNum = uint32_t(index * options.requests + r + 1);
        // Started before BuildRequest, so the milliseconds cover putting the request together as
        // well as processing it.
        const auto start = std::chrono::steady_clock::now();
        const uint64_t timeStamp = uint64_t(
            std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count());
        voalgo2::ProcessRequestInfo request = BuildRequest(mains, aux, frames.md ? &md : nullptr,
                                                           outputs, record.frameNum, timeStamp);
        // The count is taken before the call so that a request that brings no summary is not given
        // the previous one's.
        const size_t before = run->object->summaries().size();
        record.result = run->object->process(&request);
        record.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count();
        std::vector<RequestSummary> summaries = run->object->summaries();
        if (summaries.size() > before) record.summary = summaries.back().text;
        run->records.push_back(record);

        done(record, index * options.requests + r + 1, total);
    }
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) throw HostError("cannot write " + path + ": " + strerror(errno));
}

// A phone's main camera: focal length over the picture's width for a 75-degree
// horizontal field of view (1 / (2 tan 37.5 degrees)), and a 12 mm baseline.
constexpr double kNominalFocalShare = 0.65;
// For a picture 4000 wide the fallback gives 0.65 * 4000 * 0.012 = 31.2, so something one metre
// away has a disparity of about 31 pixels.
constexpr double kNominalBaselineMetres = 0.012;

// Distance in metres times disparity in main pixels, for the depth stored in the
// portrait: from the calibration the plugin read.
double DisparityMetres(const std::string& sysroot, Size main) {
    // Zeroed first, and a missing or short file leaves the stream failed, so neither passes the
    // test below. With an empty sysroot this reads the device's own path.
    VoDepthCalibration calibration{};
    std::ifstream in(sysroot + kCalibrationDevicePath, std::ios::binary);
    in.read(reinterpret_cast<char*>(&calibration), sizeof(calibration));
    // The width must be positive because it is divided by. The focal length is scaled from the
    // calibration's width to the picture's: 2600 px at 4000 wide with 12 mm gives 2600 * 12 / 1000
    // * 2000 / 4000 = 15.6 for a main picture 2000 wide.
    if (in && calibration.magic == VOALGO_CALIB_MAGIC && calibration.calibWidth > 0 &&
        calibration.focalLengthPx > 0 && calibration.baselineMm > 0)
        return double(calibration.focalLengthPx) * calibration.baselineMm / 1000 * main.width /
               calibration.calibWidth;
    // Uncalibrated: a nominal phone camera, so that the distances are of the right order.
    return kNominalFocalShare * main.width * kNominalBaselineMetres;
}

// Collects what the portrait file carries besides its pixels. EXIF is taken from the first main
// file only when that is an encoded picture, since raw frames carry none and the demo has no file.
// Depth and the unblurred picture are added later in RunCommand.
PortraitExtras Extras(const Options& options, const CaptureFrames& frames) {
    PortraitExtras extras;
    if (options.command == Options::Command::Run) {
        const InputFile first = ParseInputFile(options.mains.front());
        if (!first.raw) extras.exifSource = first.path;
    }
    extras.fNumber = frames.capture.fNumber;
    extras.orientation = frames.capture.orientation;
    extras.iso = frames.capture.iso;
    return extras;
}

}  // namespace

// The folder sysroot beside the program's own folder: /opt/x/bin/capbokeh gives /opt/x/sysroot.
// Empty when there is no such folder, which callers must allow for.
std::string DefaultSysroot() {
    fs::path path = fs::path(ProgramDir()).parent_path() / "sysroot";
    std::error_code error;
    return fs::is_directory(path, error) ? path.string() : std::string();
}

// Returns 1 when a request failed or its depth map was unusable, though the outputs are still
// written; problems that leave nothing to write are thrown.
int RunCommand(const Options& options, std::ostream& results, std::ostream& errors) {
    const bool demo = options.command == Options::Command::Demo;
    Progress progress(errors, StandardErrorIsTerminal(), options.quiet);
    // A folder that holds outputs no record accounts for is refused before any work.
    OutputFolder folder(options.out);
    const std::string& out = folder.path();
    if (!demo) progress.phase("reading the capture");
    CaptureFrames frames = demo ? LoadDemo(options, progress) : LoadRun(options);
    progress.end();
    const Size mainSize = SizeOf(frames.mains.front());

    // Everything the plugin reads at load time is in place before it is loaded.
    const std::string sysroot = PrepareSysroot(options, frames);
    // setenv must not run beside threads that read the environment, so it comes before the request
    // threads start.
    if (!sysroot.empty()) setenv("CAPBOKEH_SYSROOT", sysroot.c_str(), 1);
    if (!options.logcat.empty()) setenv("CAPBOKEH_LOGCAT", options.logcat.c_str(), 1);
    SetProperty(kDumpProperty, options.dump);
    SetProperty(kDebugViewProperty, options.debugView);
    SetProperty(kDrawRoiProperty, options.drawRoi);
    SetProperty(kLiteModeProperty, options.liteMode);

    // Reached only after the frames are loaded and the sysroot is ready: a capture that cannot be
    // read throws before earlier outputs are cleared, and inputs may come from this same folder.
    folder.clearPrevious();
    // The log grows under a temporary name while the plugin runs and becomes offline.log only at
    // the commit near the end.
    PendingFile offlineLog = folder.begin("offline.log");
    if (!vodebug::VoDebugInterface::getInstance()->setOfflineFile(offlineLog.temporaryPath()))
        throw HostError("cannot write " + out + "/offline.log: " + strerror(errno));
    std::string runLog;  // the result lines, for run.log

    CaptureMetadata metadata(frames.capture, mainSize, frames.mains.size());
    if (demo && options.saveInputs) {
        progress.phase("saving the input frames");
        // Builds the command that feeds the saved frames back through run, with its output in the
        // subfolder again, apart from this run's own.
        std::string repeat = ProgramPath() + " run";
        for (size_t i = 0; i < frames.mains.size(); ++i) {
            // The size is part of the name because raw frames have no header and the repeat
            // command gives no other size.
            std::string name = "inputs/main" + std::to_string(i + 1) + "_" + SizeText(mainSize) +
                               ".nv12";
            progress.step(name);
            folder.write(name, [&](const std::string& path) { WriteYuv(path, frames.mains[i]); });
            repeat += " --main " + folder / name;
        }
        std::string aux = "inputs/aux_" + SizeText(SizeOf(frames.aux)) + ".nv12";
        progress.step(aux);
        folder.write(aux, [&](const std::string& path) { WriteYuv(path, frames.aux); });
        // capture.json is written near the end of this run, so the command works only once the run
        // has finished.
        repeat += " --aux " + folder / aux + " --capture " + out + "/capture.json" +
                  (sysroot.empty() ? "" : " --sysroot " + sysroot) + " --out " + out + "/again";
        progress.end();
        results << "capbokeh demo: inputs saved; to repeat: " << repeat << std::endl;
    }

    std::vector<HostImage> outputs;  // of the first object's last request
    std::optional<std::string> lastOfFirst;  // and its summary
    std::vector<RequestRecord> records;
    // A warning (an unreliable depth map, a missing calibration) is told whatever
    // --logcat does with the log lines.
    LogWarnings warnings;
    {
        // The inner scope makes the host go away before the outputs are read. It relies on at
        // least one object and one request, as front() and back() are used below.
        const int total = options.objects * options.requests;
        progress.phase("processing " + std::to_string(total) +
                       (total == 1 ? " request" : " requests"));
        PluginHost host(options.plugin.empty() ? DefaultPluginPath() : options.plugin);
        // Declared after the host: objects are destroyed while the library is loaded.
        std::vector<ObjectRun> runs(size_t(options.objects));
        // All objects are created on this thread before any request starts, and each gets buffers
        // of its own so that objects running side by side never share one.
        for (ObjectRun& run : runs) {
            run.object = host.createObject(options.cameraId);
            run.outputs = MakeOutputs(mainSize.width, mainSize.height, options.outputs);
        }
        std::mutex resultMutex;
        int finished = 0;
        // Runs on whichever object's thread has just finished a request; the lock guards the log
        // text, the counter and the printing. Requests may end out of order: request 4/6 can be
        // the first to end and is then followed by "1/6 done".
        const RequestDone done = [&](const RequestRecord& record, int number, int total) {
            std::lock_guard<std::mutex> lock(resultMutex);
            const std::string line = RequestLine(record, number, total);
            runLog += line + "\n";
            progress.print(results, line);
            progress.step(std::to_string(++finished) + "/" + std::to_string(total) + " done");
        };
        // One slot per thread, sized before they start, so no lock is needed. An exception leaving
        // a std::thread would end the program, so its text is kept here and thrown again after the
        // join.
        std::vector<std::string> threadErrors(runs.size());
        std::vector<std::thread> threads;
        for (int k = 0; k < options.objects; ++k) {
            // k is captured by value because the loop goes on changing it while the threads run.
            threads.emplace_back([&, k] {
                try {
                    RunObject(options, frames, metadata, k, &runs[size_t(k)], done);
                } catch (const std::exception& error) {
                    threadErrors[size_t(k)] = error.what();
                }
            });
        }
        // All threads are joined before any error is thrown, since destroying a joinable thread
        // ends the program. If several failed, the lowest object's error is reported.
        for (std::thread& thread : threads) thread.join();
        for (const std::string& error : threadErrors)
            if (!error.empty()) throw HostError(error);
        // Records are joined in object order, not in the order the requests ended, which gives
        // rising request numbers.
        for (ObjectRun& run : runs) {
            records.insert(records.end(), run.records.begin(), run.records.end());
            run.object.reset();
        }
        // Taken only after the objects are destroyed, so nothing in the plugin is still using the
        // buffers.
        outputs = std::move(runs.front().outputs);
        lastOfFirst = runs.front().records.back().summary;
        progress.end();
    }
    // Turns the log away from the temporary file, after the last object is gone and before the
    // commit below.
    vodebug::VoDebugInterface::getInstance()->setOfflineFile("");
    warnings.print(errors);

    bool failed = false;
    for (const RequestRecord& record : records) {
        std::string fault = Fault(record);
        if (fault.empty()) continue;
        failed = true;
        errors << "capbokeh: request " << (record.object * options.requests + record.request + 1)
               << " failed: " << fault << std::endl;
    }
    std::optional<DepthOutput> depth;
    std::optional<Picture16> disparity;
    // The outputs are the portrait, the aux picture and the depth data, in that order; with fewer
    // than three there is no depth to read.
    if (outputs.size() == 3) {
        // The property as the plugin read it, whether from --debug-view or the properties file.
        const int debugView = property_get_int32(kDebugViewProperty, 0);
        // Views 1 to 3 replace the depth stage; 0 and values above 3 leave it running.
        const bool stagesRan = debugView < 1 || debugView > 3;
        try {
            // Thrown to share the handler below, which then only notes the absence and does not
            // fail the run.
            if (!stagesRan) throw HostError("a debug view replaces the depth stage");
            depth = ReadDepthOutput(outputs[2]);
            // If this throws, depth is already set but disparity is not, which is why the
            // portrait's depth needs both.
            disparity = DisparityPicture(*depth, mainSize.width, mainSize.height);
        } catch (const HostError& error) {
            // Without a portrait the missing map is already explained above.
            if (!failed && stagesRan) {
                failed = true;
                errors << "capbokeh: " << error.what() << std::endl;
            } else {
                errors << "capbokeh: no depth.png or disparity.png: " << error.what() << std::endl;
            }
        }
    }

    progress.phase("writing the outputs");
    // Shows the name as progress, then has the folder write the file through the given function.
    auto put = [&](const std::string& name, const FileFiller& fill) {
        progress.step(name);
        folder.write(name, fill);
    };
    put("input.jpg",
        [&](const std::string& path) { WriteJpeg(path, YuvToPicture(frames.mains.front())); });
    PortraitExtras extras = Extras(options, frames);
    if (depth && disparity) {
        // The picture the blur was rendered from: the aux output holds it (the HDR-fused or
        // beautified main picture, else a copy of the first main frame).
        extras.original = YuvToPicture(outputs[1]);
        extras.depth = DepthForPortrait(*disparity, DisparityMetres(sysroot, mainSize),
                                        int(depth->width), int(depth->height));
        // With the header cleared, the focus point is unknown and the picture's centre stands in
        // for it. The blur level then comes from the summary, which belongs to the same request as
        // these outputs.
        const bool focusKnown = !depth->headerCleared;
        extras.depth->focusX = focusKnown ? depth->focusX : int(mainSize.width / 2);
        extras.depth->focusY = focusKnown ? depth->focusY : int(mainSize.height / 2);
        const std::optional<int> level = focusKnown ? std::optional<int>(depth->blurLevel)
                                                    : SummaryField(lastOfFirst, "blurLevel");
        // If the summary has no blur level either, the field keeps its default.
        if (level)
            extras.depth->blurAtInfinity = BlurAtInfinity(*level, BokehRadiusAtLevel0(sysroot));
    }
    put("portrait.jpg", [&](const std::string& path) {
        WritePortrait(path, YuvToPicture(outputs[0]), extras);
    });
    if (outputs.size() == 3)
        put("aux.jpg", [&](const std::string& path) { WriteJpeg(path, YuvToPicture(outputs[1])); });
    if (disparity) {
        put("disparity.png", [&](const std::string& path) { WritePng16(path, *disparity); });
        put("depth.png", [&](const std::string& path) { WritePng(path, DepthPicture(*disparity)); });
    }
    // Only a demo has these. The report later compares disparity.png with truth.png and sets
    // ideal.jpg beside the portrait.
    if (frames.scene) {
        const SyntheticCapture& scene = *frames.scene;
        put("truth.png", [&](const std::string& path) { WritePng16(path, scene.truth); });
        put("mask.png", [&](const std::string& path) { WritePng(path, scene.mask); });
        if (scene.ideal)
            put("ideal.jpg", [&](const std::string& path) { WriteJpeg(path, *scene.ideal); });
        if (scene.truthHdr)
            put("truth_hdr.png", [&](const std::string& path) { WritePng(path, *scene.truthHdr); });
    }
    // One line for each request that brought a summary, in request order; those without one leave
    // no gap.
    std::string summaries;
    for (const RequestRecord& record : records)
        if (record.summary) summaries += *record.summary + "\n";
    put("summary.txt", [&](const std::string& path) { WriteText(path, summaries); });
    offlineLog.commit();
    put("capture.json", [&](const std::string& path) { WriteCapture(path, frames.capture); });
    progress.end();
    // Comes after the phase has ended and before the report, which reads the file back for its
    // table. The report's own time is therefore not in it.
    put("run.log", [&](const std::string& path) { WriteText(path, progress.timings() + runLog); });
    if (options.report) {
        progress.phase("writing the report");
        WriteReport(folder);
        progress.end();
    }

    results << "capbokeh: " << (failed ? "finished with failures" : "done") << "; in " << out
            << ":";
    // Names in subfolders, such as the saved inputs, are left out of the list.
    for (const std::string& name : folder.written())
        if (name.find('/') == std::string::npos) results << " " << name;
    results << std::endl;
    return failed ? 1 : 0;
}

// Makes the page again for a folder that already has a run's outputs, without loading the plugin.
// WriteReport still insists on input.jpg as well.
int RunReport(const Options& options, std::ostream& results) {
    OutputFolder folder(options.out);
    if (!fs::exists(folder / "portrait.jpg"))
        throw HostError(folder.path() + " holds no portrait.jpg: give the output folder of a run");
    folder.keepPrevious();
    WriteReport(folder);
    results << "capbokeh: done; " << (folder / "report.html") << std::endl;
    return 0;
}

}  // namespace capbokeh
