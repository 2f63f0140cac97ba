// The capbokeh program's command line.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "CaptureDescription.h"
#include "HostError.h"
#include "SyntheticScene.h"

namespace capbokeh {

// A command line that cannot be run; the program exits with status 2.
class UsageError : public HostError {
  public:
    explicit UsageError(const std::string& message) : HostError(message) {}
};

struct Options {
    enum class Command { Help, Demo, Run, ListScenes, Refocus, Report };
    Command command = Command::Help;
    std::string out;
    // demo
    Size size{4000, 3000};
    std::string scene = "portrait";
    std::optional<Size> auxSize;  // default: the scene's aux camera
    bool hdr = true;
    bool handheld = false;
    bool ideal = true;
    bool saveInputs = false;
    // run
    std::vector<std::string> mains;
    std::string aux;
    std::string md;
    std::string capture;
    // refocus
    std::string in;
    struct Point {
        int x = 0;
        int y = 0;
    };
    std::optional<Point> focus;    // default: the stored focus point
    std::optional<double> fNumber;  // default: the stored f-number
    // demo and run
    bool report = false;  // also write report.html
    // all
    bool quiet = false;   // no progress on standard error
    std::string sysroot;
    std::string plugin;
    std::string logcat;
    int objects = 1;
    int requests = 1;
    int outputs = 3;
    uint32_t cameraId = 0;
    // Debug properties, set before the plugin is loaded; unset ones are left alone.
    std::optional<int> dump;
    std::optional<int> debugView;
    std::optional<int> drawRoi;
    std::optional<int> liteMode;
};

// Throws UsageError naming the bad option or value.
Options ParseCommandLine(const std::vector<std::string>& arguments);
std::string UsageText();
// The scene the demo's options ask for.
SceneOptions DemoScene(const Options& options);

}  // namespace capbokeh
