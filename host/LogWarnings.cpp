#include "LogWarnings.h"

#include <android/log.h>
#include <capbokeh/logcat_capture.h>
#include <string.h>

namespace capbokeh {

LogWarnings::LogWarnings() { capbokeh_logcat_set_tap(&LogWarnings::keep, this); }

LogWarnings::~LogWarnings() { capbokeh_logcat_set_tap(nullptr, nullptr); }

namespace {

// The plugin's own warnings (stack dumps of a slow stage among them) stay in its log;
// the libraries' are the ones a person running a capture needs to see.
const char kPluginTag[] = "BOKEH_CAPTURE";

}  // namespace

void LogWarnings::keep(void* context, int priority, const char* tag, const char* text) {
    if (priority != ANDROID_LOG_WARN || strcmp(tag, kPluginTag) == 0) return;
    auto* self = static_cast<LogWarnings*>(context);
    std::string line = std::string(tag) + ": " + text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    std::lock_guard<std::mutex> lock(self->mMutex);
    self->mLines.push_back(std::move(line));
}

void LogWarnings::print(std::ostream& out) const {
    std::lock_guard<std::mutex> lock(mMutex);
    for (const std::string& line : mLines) out << "capbokeh: warning: " << line << "\n";
    out.flush();
}

}  // namespace capbokeh
