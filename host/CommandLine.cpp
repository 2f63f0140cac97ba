/*
 * Turns the program's arguments into Options or throws UsageError. ParseCommandLine picks the path
 * by the first argument: refocus goes to ParseRefocus with its own rule table, report is settled
 * on the spot, and demo and run share a larger table. Both loops split an argument into name and
 * value, look the name up, fetch a missing value from the next argument and call a handler that
 * writes into the Options. Required options are checked only after the loop, so they may come in
 * any order.
 */
#include "CommandLine.h"

#include <errno.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <map>

#include "ImageFiles.h"
#include "scenes/SceneCatalog.h"

namespace capbokeh {

namespace {

// The defaults and ranges quoted here are set separately in Options and in the rule tables, so a
// change to one needs the same change in the other.
const char kUsage[] = R"(usage:
  capbokeh demo --out DIR [--scene NAME] [--size WxH] [--aux-size WxH] [--no-hdr]
                [--handheld] [--no-ideal] [--save-inputs] [OPTIONS]
  capbokeh demo --list-scenes
  capbokeh run --main FILE [--main FILE ...] --aux FILE [--md FILE]
               --capture capture.json --out DIR [OPTIONS]
  capbokeh refocus --in portrait.jpg --out DIR [--focus X,Y] [--fnumber F]
  capbokeh report DIR
  capbokeh --help

demo renders a built-in scene (portrait by default; --list-scenes names them),
seen by two cameras, 4000x3000 by default, and runs it through the plugin;
--handheld shakes the later frames and moves a ball between frames, --no-ideal
skips the ideal portrait (the slow part). run takes a
capture from files; a "rig" in its capture.json is written into the sysroot's
calibration. Pictures are JPEG or PNG (16-bit ones reduced to 8) or raw 4:2:0
files (.yuv/.nv12/.nv21) whose size is given as FILE@WxH or by WxH in the name.

refocus renders the picture and depth embedded in a portrait again, focused at
the picture point X,Y (default: the stored focus) and blurred as at f-number F
(default: the stored one). report writes DIR/report.html about a run's outputs.

Outputs in DIR: input.jpg, portrait.jpg, depth.png (near is bright),
disparity.png (16-bit, main-image pixels x 16, 0 unknown), aux.jpg (with 3
outputs), summary.txt, offline.log, run.log, capture.json, report.html (with
--report); demo also truth.png (the true disparity), mask.png (the subject),
ideal.jpg (the portrait an ideal lens would take) and, for backlit, truth_hdr.png.

options:
  --sysroot DIR       open the device paths (/vendor/etc/camera, /data/vendor/camera)
                      under DIR; demo default DIR/sysroot, run default the build's sysroot
  --plugin FILE       the plugin library (default: ../lib/com.talvex.plugin.capbokeh.so
                      beside the program)
  --objects N         plugin objects, each on its own thread (default 1)
  --requests N        requests per plugin object (default 1)
  --outputs 1|3       output buffers per request: main, or main, aux and depth (default 3)
  --camera-id N       cameraId handed to initialize (17 or 771: front camera; default 0)
  --dump              dump images under /data/vendor/camera
  --debug-view N      1 aux picture, 2 main picture, 3 main with aux over it
  --draw-roi          draw the focus point, focus area and face on the portrait
  --lite-mode N       1 or 0 forces lite mode on or off; -1 follows the thermal level
  --logcat FILE       write the plugin's log lines to FILE instead of standard error
  --report            also write DIR/report.html (see capbokeh report)
  --quiet             no progress on standard error
  -h, --help          this text

Exit status: 0 when every request returned 0 with ret:0, 1 when a request or a
file failed, 2 for a command line that cannot be run.
)";

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Parses a whole decimal number and checks it against min and max, both included. The callers'
// limits fit an int, so the final cast loses nothing.
int Integer(const std::string& option, const std::string& value, long min, long max) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise refuse a good number.
    errno = 0;
    long number = strtol(value.c_str(), &end, 10);
    // An empty string needs its own test, because strtol then leaves end on the terminator as if
    // all had been read. For "12x" end stops at the x and the value is refused.
    if (value.empty() || *end != '\0' || errno != 0 || number < min || number > max)
        throw UsageError(option + ": " + Quoted(value) + " is not a whole number from " +
                         std::to_string(min) + " to " + std::to_string(max));
    return int(number);
}

Size SizeValue(const std::string& option, const std::string& value) {
    Size size;
    if (!ParseSize(value, &size.width, &size.height))
        throw UsageError(option + ": " + Quoted(value) + " is not a size WxH");
    return size;
}

// The scene is rendered in YUV 4:2:0 at sizes the depth library can match.

std::string ExistingFolder(const std::string& option, const std::string& value) {
    // With an error_code, a path that cannot be examined comes back as false instead of throwing a
    // filesystem error, and so ends in the same UsageError as a plain file.
    std::error_code error;
    if (!std::filesystem::is_directory(value, error))
        throw UsageError(option + ": " + Quoted(value) + " is not a folder");
    return value;
}

std::string LogFile(const std::string& option, const std::string& value) {
    // A path that does not exist passes, since the log file may still have to be created; only an
    // existing folder is refused.
    std::error_code error;
    if (std::filesystem::is_directory(value, error))
        throw UsageError(option + ": " + Quoted(value) + " is a folder; give a file to write");
    return value;
}

// Reads "1200,800" in two steps: the first strtol must stop at the comma, the second must reach
// the end of the text. Any failure falls through to the single throw at the bottom.
Options::Point PointValue(const std::string& option, const std::string& value) {
    Options::Point point;
    char* end = nullptr;
    // Cleared once for both numbers; an overflow in either is seen in the common test below.
    errno = 0;
    const long x = strtol(value.c_str(), &end, 10);
    if (end != value.c_str() && *end == ',') {
        // Kept so that an empty second number, as in "1200,", shows up as end not having moved.
        const char* second = end + 1;
        const long y = strtol(second, &end, 10);
        // The limits are checked on the long values, before they are narrowed to int. Whether the
        // point lies inside the actual picture is not known at this stage.
        if (end != second && *end == '\0' && errno == 0 && x >= 0 && y >= 0 &&
            x <= long(kMaxPictureSide) && y <= long(kMaxPictureSide)) {
            point.x = int(x);
            point.y = int(y);
            return point;
        }
    }
    throw UsageError(option + ": " + Quoted(value) + " is not a picture point X,Y");
}

double FNumberValue(const std::string& option, const std::string& value) {
    char* end = nullptr;
    const double number = strtod(value.c_str(), &end);
    // Written as a negated range so that NaN is refused too: every comparison with it is false.
    // "inf" fails the upper limit.
    if (value.empty() || *end != '\0' || !(number > 0 && number < 100))
        throw UsageError(option + ": " + Quoted(value) + " is not an f-number such as 2.8");
    return number;
}

// An option as given: "--name=value" carries its value, "--name" may take the next argument.
struct GivenOption {
    std::string name;
    // Unset means no equals sign was given; "--out=" carries an empty string, which still counts
    // as a value.
    std::optional<std::string> value;
};

GivenOption SplitOption(const std::string& argument) {
    // Only the first equals sign separates, so "--out=a=b" is the option --out with the value
    // "a=b".
    const size_t equals = argument.find('=');
    // Arguments without the leading "--" stay whole, even with an equals sign in them.
    if (argument.rfind("--", 0) == 0 && equals != std::string::npos)
        return {argument.substr(0, equals), argument.substr(equals + 1)};
    return {argument, std::nullopt};
}

// Never returns, which lets the callers use the rule they looked up right after this call without
// another test.
[[noreturn]] void RefuseUnknown(const std::string& name) {
    if (name.rfind("-", 0) == 0)
        throw UsageError("unknown option " + Quoted(name) + " (see capbokeh --help)");
    throw UsageError("unexpected argument " + Quoted(name) + " (see capbokeh --help)");
}

// The option's value, taking the next argument when it needs one; i moves past it.
std::string ValueOf(const GivenOption& option, bool takesValue,
                    const std::vector<std::string>& arguments, size_t* i) {
    if (takesValue && !option.value) {
        // The next argument is taken whatever it looks like, so "--lite-mode -1" works, and a
        // following option name would be taken as the value as well.
        if (*i + 1 >= arguments.size())
            throw UsageError("option " + option.name + " needs a value");
        // Advances the caller's loop index, so that the value is not read again as an option.
        return arguments[++*i];
    }
    // A flag refuses even an empty value, as in "--quiet=".
    if (!takesValue && option.value) throw UsageError("option " + option.name + " takes no value");
    // Flags get an empty string here, which their handlers ignore.
    return option.value.value_or("");
}

// refocus has options of its own; "--in=F" and "--in F" both work.
Options ParseRefocus(const std::vector<std::string>& arguments) {
    Options options;
    options.command = Options::Command::Refocus;
    using Handler = std::function<void(const std::string&, const std::string&)>;
    // Each rule holds whether the option takes a value, and its handler. The handlers write to the
    // local options by reference, so the table must not outlive this function.
    const std::map<std::string, std::pair<bool, Handler>> rules = {
        {"--in", {true, [&](auto&, auto& v) { options.in = v; }}},
        {"--out", {true, [&](auto&, auto& v) { options.out = v; }}},
        {"--focus", {true, [&](auto& o, auto& v) { options.focus = PointValue(o, v); }}},
        {"--fnumber", {true, [&](auto& o, auto& v) { options.fNumber = FNumberValue(o, v); }}},
        {"--sysroot", {true, [&](auto& o, auto& v) { options.sysroot = ExistingFolder(o, v); }}},
        {"--quiet", {false, [&](auto&, auto&) { options.quiet = true; }}},
    };
    // Starts at 1 because argument 0 is the command itself.
    for (size_t i = 1; i < arguments.size(); ++i) {
        // A fresh Options has the command Help, so whatever was parsed before is dropped. A "-h"
        // already taken as an option's value does not get here.
        if (arguments[i] == "-h" || arguments[i] == "--help") return Options{};
        const GivenOption option = SplitOption(arguments[i]);
        auto rule = rules.find(option.name);
        if (rule == rules.end()) RefuseUnknown(option.name);
        // ValueOf runs before the handler and may move i, so the loop's own increment then steps
        // past the value.
        rule->second.second(option.name, ValueOf(option, rule->second.first, arguments, &i));
    }
    // Tested by content, so "--in=" is treated like a missing option.
    if (options.in.empty()) throw UsageError("refocus: --in FILE is required");
    if (options.out.empty()) throw UsageError("refocus: --out DIR is required");
    return options;
}

}  // namespace

std::string UsageText() {
    return kUsage;
}

// Copies only what describes the scene. An unset auxSize is passed on unset, leaving the choice of
// aux size to the scene.
SceneOptions DemoScene(const Options& options) {
    SceneOptions scene;
    scene.scene = options.scene;
    scene.main = options.size;
    scene.aux = options.auxSize;
    scene.hdr = options.hdr;
    scene.handheld = options.handheld;
    scene.ideal = options.ideal;
    return scene;
}

// The first argument must be the command; options before it are not recognized, apart from the
// help forms.
Options ParseCommandLine(const std::vector<std::string>& arguments) {
    Options options;
    if (arguments.empty()) throw UsageError("no command given (demo, run, refocus or report; see capbokeh --help)");
    const std::string& command = arguments[0];
    // The default command is Help, so the untouched options already ask for the usage text.
    if (command == "-h" || command == "--help" || command == "help") return options;
    if (command == "demo") {
        options.command = Options::Command::Demo;
    } else if (command == "run") {
        options.command = Options::Command::Run;
    } else if (command == "refocus") {
        return ParseRefocus(arguments);
    } else if (command == "report") {
        if (arguments.size() == 2 && (arguments[1] == "-h" || arguments[1] == "--help"))
            return options;
        // Exactly one folder is accepted, and not one starting with a dash, which would more
        // likely be a mistyped option; "./-name" still gets through.
        if (arguments.size() != 2 || arguments[1].rfind("-", 0) == 0)
            throw UsageError("report: give the output folder of a run: capbokeh report DIR");
        options.command = Options::Command::Report;
        options.out = arguments[1];
        return options;
    } else {
        throw UsageError("unknown command " + Quoted(command) +
                         " (demo, run, refocus or report; see capbokeh --help)");
    }
    // Fixed before the loop, because --list-scenes changes options.command while later arguments
    // must still be judged as demo's.
    const bool demo = options.command == Options::Command::Demo;

    using Handler = std::function<void(const std::string&, const std::string&)>;
    struct OptionRule {
        bool takesValue;
        // At most one of the two restrictions is set in a rule; with neither, the option belongs
        // to demo and run alike.
        bool demoOnly;
        bool runOnly;
        Handler handle;
    };
    // The handlers refer to the local options and are used only within this call. When an option
    // is repeated the last value wins, except for --main, which appends one file each time and so
    // keeps the order of the frames.
    const std::map<std::string, OptionRule> rules = {
        {"--out", {true, false, false, [&](auto&, auto& v) { options.out = v; }}},
        {"--size", {true, true, false, [&](auto& o, auto& v) { options.size = SizeValue(o, v); }}},
        {"--scene",
         {true, true, false,
          [&](auto& o, auto& v) {
              // Checked while parsing, so an unknown scene name is reported with the option it
              // came from.
              if (!scenes::FindScene(v))
                  throw UsageError(o + ": " + Quoted(v) + " is not a scene (see --list-scenes)");
              options.scene = v;
          }}},
        {"--handheld", {false, true, false, [&](auto&, auto&) { options.handheld = true; }}},
        {"--no-ideal", {false, true, false, [&](auto&, auto&) { options.ideal = false; }}},
        {"--list-scenes",
         {false, true, false, [&](auto&, auto&) { options.command = Options::Command::ListScenes; }}},
        {"--aux-size",
         {true, true, false, [&](auto& o, auto& v) { options.auxSize = SizeValue(o, v); }}},
        {"--no-hdr", {false, true, false, [&](auto&, auto&) { options.hdr = false; }}},
        {"--save-inputs", {false, true, false, [&](auto&, auto&) { options.saveInputs = true; }}},
        {"--main", {true, false, true, [&](auto&, auto& v) { options.mains.push_back(v); }}},
        {"--aux", {true, false, true, [&](auto&, auto& v) { options.aux = v; }}},
        {"--md", {true, false, true, [&](auto&, auto& v) { options.md = v; }}},
        {"--capture", {true, false, true, [&](auto&, auto& v) { options.capture = v; }}},
        {"--sysroot",
         {true, false, false, [&](auto& o, auto& v) { options.sysroot = ExistingFolder(o, v); }}},
        {"--plugin", {true, false, false, [&](auto&, auto& v) { options.plugin = v; }}},
        {"--logcat", {true, false, false, [&](auto& o, auto& v) { options.logcat = LogFile(o, v); }}},
        {"--report", {false, false, false, [&](auto&, auto&) { options.report = true; }}},
        {"--quiet", {false, false, false, [&](auto&, auto&) { options.quiet = true; }}},
        {"--objects",
         {true, false, false, [&](auto& o, auto& v) { options.objects = Integer(o, v, 1, 16); }}},
        {"--requests",
         {true, false, false,
          [&](auto& o, auto& v) { options.requests = Integer(o, v, 1, 1000); }}},
        {"--outputs",
         {true, false, false,
          [&](auto& o, auto& v) {
              options.outputs = Integer(o, v, 1, 3);
              // The range check lets 2 through between the two permitted values, so it is refused
              // separately.
              if (options.outputs == 2) throw UsageError(o + ": " + Quoted(v) + " is not 1 or 3");
          }}},
        {"--camera-id",
         {true, false, false,
          [&](auto& o, auto& v) { options.cameraId = uint32_t(Integer(o, v, 0, 65535)); }}},
        {"--dump", {false, false, false, [&](auto&, auto&) { options.dump = 1; }}},
        {"--debug-view",
         {true, false, false, [&](auto& o, auto& v) { options.debugView = Integer(o, v, 0, 3); }}},
        {"--draw-roi", {false, false, false, [&](auto&, auto&) { options.drawRoi = 1; }}},
        {"--lite-mode",
         {true, false, false, [&](auto& o, auto& v) { options.liteMode = Integer(o, v, -1, 1); }}},
    };

    for (size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "-h" || arguments[i] == "--help") {
            // Returns at once, without asking for the required options. Arguments before the help
            // option have already been handled, so a bad one among them is still reported.
            options.command = Options::Command::Help;
            return options;
        }
        const GivenOption option = SplitOption(arguments[i]);
        const std::string& name = option.name;
        auto rule = rules.find(name);
        if (rule == rules.end()) RefuseUnknown(name);
        // Tested before the value is fetched, so "run --scene" is told that the option does not
        // apply rather than that a value is missing.
        if ((rule->second.demoOnly && !demo) || (rule->second.runOnly && demo))
            throw UsageError("option " + name + " does not apply to " + command);
        rule->second.handle(name, ValueOf(option, rule->second.takesValue, arguments, &i));
    }

    // Listing scenes writes no files and needs no --out. Returning only after the loop means the
    // remaining options were still checked.
    if (options.command == Options::Command::ListScenes) return options;
    if (options.out.empty()) throw UsageError(command + ": --out DIR is required");
    if (demo) {
        // Refused here, before any work, rather than once the rendering has begun.
        try {
            // Checks the same SceneOptions that DemoScene gives for these options, including the
            // default size when --size was not given.
            CheckSceneSizes(DemoScene(options));
        } catch (const HostError& error) {
            // Rethrown with the same message as a UsageError, so the program exits with status 2
            // instead of 1.
            throw UsageError(error.what());
        }
    } else {
        // These three are required for run; --md may be left out, and options.md then stays empty.
        if (options.mains.empty()) throw UsageError("run: --main FILE is required");
        if (options.aux.empty()) throw UsageError("run: --aux FILE is required");
        if (options.capture.empty()) throw UsageError("run: --capture FILE is required");
    }
    return options;
}

}  // namespace capbokeh
