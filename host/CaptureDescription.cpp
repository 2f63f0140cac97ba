/*
 * Converts capture descriptions between JSON text and CaptureDescription, and checks them against
 * the pictures they belong to. Reading goes from file to text to a JSON tree, with nesting limited
 * during the parse, and then field by field through a reader that checks type and range. Problems
 * found on the way are thrown as HostError with the source named, and the field where there is
 * one. One table of rig fields serves both parsing and writing, which keeps the two in step. The
 * check against the pictures is a separate call, because it needs the main size and frame count
 * that the text alone cannot give.
 */
#include "CaptureDescription.h"

#include <errno.h>
#include <math.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "HostError.h"

namespace capbokeh {

namespace {

using Json = nlohmann::json;

// Containers in containers: the format needs three levels (the top object, a
// list, the rectangles in it); one more leaves room for a clear type message.
constexpr int kMaxJsonNesting = 4;

// Android's AF states by name; the number is what the metadata carries.
const char* const kAfStateNames[] = {"inactive",         "passive-scan",   "passive-focused",
                                     "active-scan",      "focused-locked", "not-focused-locked",
                                     "passive-unfocused"};
// Counted from the table, so a new name also widens the numeric range that ParseCapture accepts. A
// name's index is the stored value, so the order must not change.
constexpr int kAfStates = int(sizeof(kAfStateNames) / sizeof(kAfStateNames[0]));

// Checks single JSON values: each reading method returns the converted value or throws, so callers
// need no error paths of their own. Field names are passed in as full dotted paths and serve only
// the messages.
class Reader {
  public:
    explicit Reader(const std::string& source) : mSource(source) {}

    // Being noreturn lets boolean() end in a call to it without a return statement.
    [[noreturn]] void fail(const std::string& field, const std::string& what) const {
        throw HostError(mSource + ": field \"" + field + "\": " + what);
    }

    // Refuses misspelled keys, which would otherwise leave a default in place without notice. The
    // prefix brings its own dot, as in "hdr.", and is empty at the top level.
    void onlyKeys(const Json& object, const std::string& prefix,
                  std::initializer_list<const char*> keys) const {
        for (auto it = object.begin(); it != object.end(); ++it) {
            bool known = false;
            for (const char* key : keys) known = known || it.key() == key;
            if (!known) throw HostError(mSource + ": unknown field \"" + prefix + it.key() + "\"");
        }
    }

    // Returns the reference it was given, not a copy, so the JSON tree must outlive the result.
    const Json& object(const Json& value, const std::string& field) const {
        if (!value.is_object()) fail(field, "expected an object, got " + Shown(value));
        return value;
    }

    const Json& array(const Json& value, const std::string& field) const {
        if (!value.is_array()) fail(field, "expected a list, got " + Shown(value));
        return value;
    }

    int integer(const Json& value, const std::string& field, long long min, long long max) const {
        // A float without a fraction counts as whole: 100.0 is taken, 2.5 is refused.
        bool whole = value.is_number_integer() ||
                     (value.is_number_float() && value.get<double>() == floor(value.get<double>()));
        if (!whole) fail(field, "expected an integer, got " + Shown(value));
        double number = value.get<double>();
        // Compared as double before the cast, because converting a value such as 1e30 to int would
        // be undefined. The bounds passed in must therefore fit an int themselves.
        if (number < double(min) || number > double(max))
            fail(field, "expected an integer from " + std::to_string(min) + " to " +
                            std::to_string(max) + ", got " + Shown(value));
        return int(number);
    }

    double number(const Json& value, const std::string& field, double min, double max) const {
        if (!value.is_number()) fail(field, "expected a number, got " + Shown(value));
        double number = value.get<double>();
        // Written as a negated "inside" test so that NaN, for which both comparisons are false, is
        // refused as well. Both bounds are inclusive.
        if (!(number >= min && number <= max))
            fail(field, "expected a number from " + Text(min) + " to " + Text(max) + ", got " +
                            Shown(value));
        return number;
    }

    bool boolean(const Json& value, const std::string& field) const {
        if (value.is_boolean()) return value.get<bool>();
        // The integers 0 and 1 also count as booleans; 2 and the float 1.0 do not.
        if (value.is_number_integer() &&
            (value.get<long long>() == 0 || value.get<long long>() == 1))
            return value.get<long long>() == 1;
        fail(field, "expected true or false, got " + Shown(value));
    }

    Rect rect(const Json& value, const std::string& field) const {
        object(value, field);
        onlyKeys(value, field + ".", {"left", "top", "width", "height"});
        Rect rect;
        const char* names[] = {"left", "top", "width", "height"};
        // Runs parallel to names: the same index selects the key and the member it fills.
        int* slots[] = {&rect.left, &rect.top, &rect.width, &rect.height};
        for (int i = 0; i < 4; ++i) {
            // All four keys are required. The first two may be 0, while width and height start at
            // 1, so an empty rectangle is never returned.
            if (!value.contains(names[i])) fail(field + "." + names[i], "is missing");
            *slots[i] = integer(value[names[i]], field + "." + names[i], i < 2 ? 0 : 1, 65535);
        }
        return rect;
    }

    Size size(const Json& value, const std::string& field) const {
        object(value, field);
        onlyKeys(value, field + ".", {"width", "height"});
        Size size;
        for (const char* name : {"width", "height"}) {
            if (!value.contains(name)) fail(field + "." + name, "is missing");
            // The smallest even size is 2; an odd number within the range gets the clearer message
            // of the next check.
            int n = integer(value[name], field + "." + name, 2, 16384);
            if (n % 2 != 0)
                fail(field + "." + name, "must be even (YUV 4:2:0), got " + Shown(value[name]));
            (std::string(name) == "width" ? size.width : size.height) = uint32_t(n);
        }
        return size;
    }

    static std::string Shown(const Json& value) {
        // Text that is not UTF-8 is shown with replacement characters.
        std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
        // Keeps messages short: 41 bytes or more become 37 plus three dots, 40 in all.
        return text.size() > 40 ? text.substr(0, 37) + "..." : text;
    }

    // Stream formatting gives short bounds, 0.5 where std::to_string would give 0.500000; 1e6
    // comes out as 1e+06.
    static std::string Text(double value) {
        std::ostringstream out;
        out << value;
        return out.str();
    }

  private:
    std::string mSource;
};

// Writes exactly the four keys that Reader::rect requires, so the result can be parsed again.
Json RectJson(const Rect& rect) {
    return Json{
        {"left", rect.left}, {"top", rect.top}, {"width", rect.width}, {"height", rect.height}};
}

// Sums in 64 bits, so neither the addition nor the unsigned size can wrap. Touching the edge is
// inside: left 3000 with width 1000 fits a picture 4000 wide. Only the right and bottom edges are
// tested; Reader::rect already refuses a negative left or top.
bool Inside(const Rect& rect, Size size) {
    return int64_t(rect.left) + rect.width <= int64_t(size.width) &&
           int64_t(rect.top) + rect.height <= int64_t(size.height);
}

}  // namespace

// Drives both the parsing and the writing of "rig". A new RigDescription member needs a row here,
// and the array size changed here and in the header, before it can be read or saved. The ranges
// are inclusive and apply on parsing only.
const RigField kRigFields[12] = {
    {"baselineMm", &RigDescription::baselineMm, 0.1, 1000},
    {"focalPx", &RigDescription::focalPx, 1, 1e6},
    {"auxFocalPx", &RigDescription::auxFocalPx, 1, 1e6},
    {"verticalOffsetPx", &RigDescription::verticalOffsetPx, -1000, 1000},
    {"rollDeg", &RigDescription::rollDeg, -45, 45},
    {"nearestMm", &RigDescription::nearestMm, 0, 1e6},
    {"auxExposureRatio", &RigDescription::auxExposureRatio, 0.01, 100},
    {"auxGainR", &RigDescription::auxGainR, 0.01, 100},
    {"auxGainB", &RigDescription::auxGainB, 0.01, 100},
    {"mainVignetting", &RigDescription::mainVignetting, 0.01, 1},
    {"auxVignetting", &RigDescription::auxVignetting, 0.01, 1},
    {"noiseSigmaIso100", &RigDescription::noiseSigmaIso100, 0, 100},
};

// Looks at the feature strengths only; beautyMode alone does not turn beauty on.
bool CaptureDescription::beautyOn() const {
    for (int value : beauty)
        if (value != 0) return true;
    return false;
}

int CaptureDescription::exposure(size_t frame) const {
    return frame < exposures.size() ? exposures[frame] : 0;
}

namespace {

// The dotted path of the value the parser is in, for messages about values
// the reader never sees (nesting too deep).
class ParsePath {
public:
    // Called for every parser event; depth counts the containers around it.
    void onEvent(int depth, Json::parse_event_t event, const Json& parsed) {
        // The innermost open container is mFrames[d - 1], and one that is just opening becomes
        // mFrames[d]. For {"faces":[{ the key arrives at depth 1 and names frame 0, the list opens
        // as frame 1, and the rectangle at depth 2 sets that frame's segment to "[0]" before it
        // becomes frame 2.
        const size_t d = size_t(depth);
        switch (event) {
            case Json::parse_event_t::key:
                if (d >= 1 && d <= mFrames.size())
                    mFrames[d - 1].segment = parsed.get<std::string>();
                return;
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end:
                // An end event carries the same depth as the matching start, so cutting to d drops
                // the closed container's frame and keeps its parents.
                mFrames.resize(std::min(mFrames.size(), d));
                return;
            default:
                break;
        }
        // A value or a container starts: in an array it is the next element.
        if (d >= 1 && d <= mFrames.size() && mFrames[d - 1].array) {
            Frame& parent = mFrames[d - 1];
            // The index starts at -1, so the first element becomes [0].
            parent.segment = "[" + std::to_string(++parent.index) + "]";
        }
        if (event == Json::parse_event_t::object_start ||
            event == Json::parse_event_t::array_start) {
            mFrames.resize(d + 1);
            mFrames[d] = Frame{event == Json::parse_event_t::array_start, -1, ""};
        }
    }

    // The path of the container at depth, e.g. "faces[0]"; "" for the top.
    std::string field(size_t depth) const {
        std::string path;
        for (size_t i = 0; i < depth && i < mFrames.size(); ++i) {
            const std::string& segment = mFrames[i].segment;
            // A container has no segment until its first key or element arrives.
            if (segment.empty()) continue;
            // List indices attach without a dot: "hdr", "exposures" and "[2]" give
            // "hdr.exposures[2]".
            if (!path.empty() && segment[0] != '[') path += ".";
            path += segment;
        }
        return path;
    }

private:
    // One open container; its position in mFrames is its depth.
    struct Frame {
        bool array;
        long index;           // of the last element seen, in an array
        std::string segment;  // the current key, or [index]
    };
    std::vector<Frame> mFrames;
};

}  // namespace

CaptureDescription ParseCapture(const std::string& text, const std::string& source) {
    Json root;
    ParsePath path;
    try {
        // Refused while parsing: deeper values would only be walked recursively later.
        root = Json::parse(text, [&](int depth, Json::parse_event_t event, Json& parsed) {
            // Has to come before the depth test, so that the path in the message already leads to
            // the container being refused.
            path.onEvent(depth, event, parsed);
            const bool opens = event == Json::parse_event_t::object_start ||
                               event == Json::parse_event_t::array_start;
            // The top object opens at depth 0, so depths 0 to 3 pass and a fifth level is refused.
            // Throwing here ends the parse at once.
            if (opens && depth >= kMaxJsonNesting)
                throw HostError(source + ": field \"" + path.field(size_t(depth)) +
                                "\": nested deeper than " + std::to_string(kMaxJsonNesting) +
                                " levels");
            // Returning false would make the parser discard the value.
            return true;
        });
    } catch (const Json::exception& error) {
        // Drop the library's "[json.exception.parse_error.101] " prefix.
        std::string what = error.what();
        size_t end = what.find("] ");
        throw HostError(source + ": not valid JSON: " +
                        (end == std::string::npos ? what : what.substr(end + 2)));
    }
    // Without this an empty list would pass the key check below and yield a description made of
    // defaults.
    if (!root.is_object()) throw HostError(source + ": expected a JSON object at the top");

    Reader r(source);
    // A field must be listed here as well as read below; otherwise its key is refused before its
    // branch is reached.
    r.onlyKeys(root, "",
               {"fNumber", "iso", "orientation", "faces", "focusRegion", "afState", "hdr", "mdMode",
                "thermalLevel", "superNight", "beauty", "zoomRatio", "activeArray",
                "focusDistanceCm", "laserDistanceMm", "fallback", "mainSize", "auxSize", "rig"});
    // Starts with the struct's defaults, and each key that is absent leaves its default untouched.
    CaptureDescription c;
    if (root.contains("fNumber")) c.fNumber = r.number(root["fNumber"], "fNumber", 0.5, 64.0);
    if (root.contains("iso")) c.iso = r.integer(root["iso"], "iso", 1, 1000000);
    if (root.contains("orientation")) {
        c.orientation = r.integer(root["orientation"], "orientation", 0, 270);
        // The range has already refused 360; this catches values between the quarter turns, such
        // as 45.
        if (c.orientation % 90 != 0)
            r.fail("orientation",
                   "expected 0, 90, 180 or 270, got " + Reader::Shown(root["orientation"]));
    }
    if (root.contains("faces")) {
        const Json& faces = r.array(root["faces"], "faces");
        // Counted before any rectangle is read, so a list that is too long is reported as such.
        if (faces.size() > kMaxFaces)
            r.fail("faces", "at most " + std::to_string(kMaxFaces) + " faces, got " +
                                std::to_string(faces.size()));
        for (size_t i = 0; i < faces.size(); ++i)
            c.faces.push_back(r.rect(faces[i], "faces[" + std::to_string(i) + "]"));
    }
    if (root.contains("focusRegion")) c.focusRegion = r.rect(root["focusRegion"], "focusRegion");
    if (root.contains("afState")) {
        const Json& state = root["afState"];
        if (state.is_string()) {
            // Marks "no match", since 0 is a real state. "focused-locked", for example, ends up as
            // 4.
            c.afState = -1;
            for (int i = 0; i < kAfStates; ++i)
                if (state.get<std::string>() == kAfStateNames[i]) c.afState = i;
            if (c.afState < 0)
                r.fail("afState", "unknown AF state " + Reader::Shown(state) +
                                      " (inactive, passive-scan, passive-focused, active-scan, "
                                      "focused-locked, not-focused-locked, passive-unfocused)");
        } else {
            c.afState = r.integer(state, "afState", 0, kAfStates - 1);
        }
    }
    if (root.contains("hdr")) {
        const Json& hdr = r.object(root["hdr"], "hdr");
        r.onlyKeys(hdr, "hdr.", {"enabled", "exposures"});
        if (hdr.contains("enabled")) c.hdrEnabled = r.boolean(hdr["enabled"], "hdr.enabled");
        if (hdr.contains("exposures")) {
            const Json& list = r.array(hdr["exposures"], "hdr.exposures");
            for (size_t i = 0; i < list.size(); ++i)
                c.exposures.push_back(
                    r.integer(list[i], "hdr.exposures[" + std::to_string(i) + "]", -24, 24));
        }
    }
    if (root.contains("mdMode")) c.mdMode = r.integer(root["mdMode"], "mdMode", 0, 255);
    if (root.contains("thermalLevel"))
        c.thermalLevel = r.integer(root["thermalLevel"], "thermalLevel", 0, 10);
    if (root.contains("superNight")) c.superNight = r.boolean(root["superNight"], "superNight");
    if (root.contains("beauty")) {
        const Json& beauty = r.object(root["beauty"], "beauty");
        // Keys are matched one at a time instead of through onlyKeys, because the names come from
        // kBeautyFeatures and "mode" has a range of its own.
        for (auto it = beauty.begin(); it != beauty.end(); ++it) {
            const std::string field = "beauty." + it.key();
            if (it.key() == "mode") {
                c.beautyMode = r.integer(it.value(), field, 0, 255);
                continue;
            }
            // The index found is also the slot in c.beauty: "noseRatio" stops at 3. Reaching the
            // end of the table means the key is unknown.
            size_t k = 0;
            while (k < kBeautyFeatures.size() && it.key() != kBeautyFeatures[k]) ++k;
            if (k == kBeautyFeatures.size())
                throw HostError(source + ": unknown field \"" + field + "\"");
            c.beauty[k] = r.integer(it.value(), field, 0, 100);
        }
    }
    if (root.contains("zoomRatio"))
        c.zoomRatio = r.number(root["zoomRatio"], "zoomRatio", 1.0, 16.0);
    if (root.contains("activeArray")) c.activeArray = r.rect(root["activeArray"], "activeArray");
    if (root.contains("focusDistanceCm"))
        c.focusDistanceCm = r.integer(root["focusDistanceCm"], "focusDistanceCm", 0, 100000);
    if (root.contains("laserDistanceMm"))
        c.laserDistanceMm = r.integer(root["laserDistanceMm"], "laserDistanceMm", 0, 1000000);
    if (root.contains("fallback")) c.fallback = r.integer(root["fallback"], "fallback", -128, 127);
    if (root.contains("mainSize")) c.mainSize = r.size(root["mainSize"], "mainSize");
    if (root.contains("auxSize")) c.auxSize = r.size(root["auxSize"], "auxSize");
    if (root.contains("rig")) {
        const Json& rig = r.object(root["rig"], "rig");
        // Done before the loop so that an empty "rig" object still counts as a rig, one with every
        // field unset, as distinct from no rig at all.
        c.rig.emplace();
        for (auto it = rig.begin(); it != rig.end(); ++it) {
            const RigField* field = nullptr;
            for (const RigField& f : kRigFields)
                if (it.key() == f.name) field = &f;
            if (!field) throw HostError(source + ": unknown field \"rig." + it.key() + "\"");
            (*c.rig).*(field->member) =
                r.number(it.value(), "rig." + it.key(), field->min, field->max);
        }
    }
    return c;
}

CaptureDescription ReadCapture(const std::string& path) {
    std::error_code error;
    // Opening a folder as a stream can succeed on Linux and then read nothing, which would look
    // like bad JSON. The error_code form does not throw; a missing path gives false and is
    // reported by the open below.
    if (std::filesystem::is_directory(path, error))
        throw HostError("cannot read " + path + ": it is a folder, not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw HostError("cannot open " + path + ": " + strerror(errno));
    std::stringstream text;
    // An empty file leaves the text empty, and ParseCapture then reports invalid JSON.
    text << in.rdbuf();
    return ParseCapture(text.str(), path);
}

// Uses the key names that ParseCapture accepts. Unset optionals are left out instead of written as
// null, which the reader would refuse; plain fields are written even when they hold their
// defaults.
std::string CaptureToJson(const CaptureDescription& c) {
    Json root = Json::object();
    root["fNumber"] = c.fNumber;
    root["iso"] = c.iso;
    root["orientation"] = c.orientation;
    root["faces"] = Json::array();
    for (const Rect& face : c.faces) root["faces"].push_back(RectJson(face));
    if (c.focusRegion) root["focusRegion"] = RectJson(*c.focusRegion);
    // Known states go out by name. A number outside the table is kept as it is, so the index never
    // leaves the array.
    root["afState"] =
        c.afState >= 0 && c.afState < kAfStates ? Json(kAfStateNames[c.afState]) : Json(c.afState);
    root["hdr"] = Json{{"enabled", c.hdrEnabled}, {"exposures", c.exposures}};
    root["mdMode"] = c.mdMode;
    root["thermalLevel"] = c.thermalLevel;
    root["superNight"] = c.superNight;
    Json beauty = Json::object();
    beauty["mode"] = c.beautyMode;
    for (size_t k = 0; k < kBeautyFeatures.size(); ++k) beauty[kBeautyFeatures[k]] = c.beauty[k];
    root["beauty"] = beauty;
    root["zoomRatio"] = c.zoomRatio;
    if (c.activeArray) root["activeArray"] = RectJson(*c.activeArray);
    root["focusDistanceCm"] = c.focusDistanceCm;
    root["laserDistanceMm"] = c.laserDistanceMm;
    root["fallback"] = c.fallback;
    if (c.mainSize)
        root["mainSize"] = Json{{"width", c.mainSize->width}, {"height", c.mainSize->height}};
    if (c.auxSize)
        root["auxSize"] = Json{{"width", c.auxSize->width}, {"height", c.auxSize->height}};
    if (c.rig) {
        // Starts as an empty object, not a default null, so that a rig without fields is written
        // as {} and reads back as a rig.
        Json rig = Json::object();
        for (const RigField& field : kRigFields)
            if (((*c.rig).*(field.member))) rig[field.name] = *((*c.rig).*(field.member));
        root["rig"] = rig;
    }
    return root.dump(2) + "\n";
}

void WriteCapture(const std::string& path, const CaptureDescription& capture) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << CaptureToJson(capture);
    // Pushes the buffered text out first, so that a write error such as a full disk shows in the
    // test that follows.
    out.flush();
    if (!out) throw HostError("cannot write " + path + ": " + strerror(errno));
}

// Throws at the first mismatch. activeArray is left out because it is in sensor pixels, not pixels
// of the main picture.
void CheckCaptureAgainst(const CaptureDescription& c, Size main, size_t mainFrames,
                         const std::string& source) {
    Reader r(source);
    const std::string size = std::to_string(main.width) + "x" + std::to_string(main.height);
    for (size_t i = 0; i < c.faces.size(); ++i)
        if (!Inside(c.faces[i], main))
            r.fail("faces[" + std::to_string(i) + "]",
                   "lies outside the " + size + " main picture");
    if (c.focusRegion && !Inside(*c.focusRegion, main))
        r.fail("focusRegion", "lies outside the " + size + " main picture");
    // An empty list stands for EV 0 throughout and fits any frame count, and with HDR off the list
    // is not compared. With HDR on, three exposures for four frames are refused.
    if (c.hdrEnabled && !c.exposures.empty() && c.exposures.size() != mainFrames)
        r.fail("hdr.exposures", "lists " + std::to_string(c.exposures.size()) + " exposures for " +
                                    std::to_string(mainFrames) + " main frames");
}

}  // namespace capbokeh
