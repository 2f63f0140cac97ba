#include "LogWarnings.h"

#include <android/log.h>
#include <capbokeh/logcat_capture.h>

namespace capbokeh {

LogWarnings::LogWarnings() { capbokeh_logcat_set_tap(&LogWarnings::keep, this); }

LogWarnings::~LogWarnings() { capbokeh_logcat_set_tap(nullptr, nullptr); }

void LogWarnings::keep(void* context, int priority, const char* tag, const char* text) {
    if (priority != ANDROID_LOG_WARN) return;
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
