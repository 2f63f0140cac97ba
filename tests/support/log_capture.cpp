/*
 * Collects log lines as they are handed over and lets a test query or wait for them. The
 * constructor empties the two message stores, then registers Sink with the object as context; from
 * then on Sink appends each line under the mutex, wakes waiters and runs the hook. Most queries
 * work on a copy from online(), and a line's prefix is parsed only on request. Offline lines are
 * not held here but fetched from the debug interface.
 */
#include "log_capture.h"

#include <capbokeh/logcat_capture.h>
#include <camlog/camlog.h>
#include <gtest/gtest.h>
#include <vodebug/VoDebug.h>

#include <algorithm>

#include "device.h"

namespace capbokeh_test {

std::string LogLine::message() const {
    // The search for "] " starts after "]:[", so brackets earlier in the prefix don't count:
    // "[DRIFT][a.cpp][Run()]:[12] done\n" gives "done". Text without such a prefix is returned
    // whole, less one trailing newline.
    size_t mark = text.find("]:[");
    size_t end = mark == std::string::npos ? std::string::npos : text.find("] ", mark + 3);
    std::string message = end == std::string::npos ? text : text.substr(end + 2);
    if (!message.empty() && message.back() == '\n') message.pop_back();
    return message;
}

std::string LogLine::group() const {
    if (text.empty() || text[0] != '[') return "";
    size_t end = text.find(']');
    return end == std::string::npos ? "" : text.substr(1, end - 1);
}

std::string LogLine::function() const {
    size_t end = text.find("()]:[");
    if (end == std::string::npos) return "";
    // Searching backwards from "()]:[" finds the bracket that opens the function's field, so the
    // example "[DRIFT][a.cpp][Run()]:[12] done" gives "Run".
    size_t begin = text.rfind('[', end);
    return begin == std::string::npos ? "" : text.substr(begin + 1, end - begin - 1);
}

LogCapture::LogCapture() {
    vodebug::VoDebugInterface::getInstance()->clear();
    camlog::clear_messages();
    capbokeh_logcat_set_sink(&LogCapture::Sink, this);
}

LogCapture::~LogCapture() { capbokeh_logcat_set_sink(nullptr, nullptr); }

void LogCapture::Sink(void* context, int priority, const char* tag, const char* text) {
    auto* self = static_cast<LogCapture*>(context);
    std::function<void(const LogLine&)> hook;
    LogLine line{priority, tag, text};
    {
        std::lock_guard<std::mutex> lock(self->mMutex);
        self->mLines.push_back(line);
        // The hook is copied under the lock but called after it is released, because a hook that
        // queries this capture or calls setHook takes the same non-recursive mutex.
        hook = self->mHook;
    }
    self->mChanged.notify_all();
    if (hook) hook(line);
}

void LogCapture::setHook(std::function<void(const LogLine&)> hook) {
    std::lock_guard<std::mutex> lock(mMutex);
    mHook = std::move(hook);
}

std::vector<LogLine> LogCapture::online() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLines;
}

std::vector<std::string> LogCapture::offline() const {
    return vodebug::VoDebugInterface::getInstance()->offlineLines();
}

std::vector<std::string> LogCapture::messages() const {
    std::vector<std::string> result;
    for (const LogLine& line : online()) result.push_back(line.message());
    return result;
}

size_t LogCapture::count(const std::string& message) const {
    auto all = messages();
    return static_cast<size_t>(std::count(all.begin(), all.end(), message));
}

size_t LogCapture::countContaining(const std::string& part) const {
    size_t n = 0;
    for (const LogLine& line : online()) n += line.text.find(part) != std::string::npos ? 1 : 0;
    return n;
}

LogLine LogCapture::find(const std::string& message) const {
    for (const LogLine& line : online()) {
        if (line.message() == message) return line;
    }
    ADD_FAILURE() << "no log line \"" << message << "\"";
    // ADD_FAILURE does not end the test, so the caller still gets a line, with priority 0 and
    // empty texts.
    return LogLine{0, "", ""};
}

bool LogCapture::waitFor(const std::function<bool(const LogLine&)>& match, size_t n,
                         std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mMutex);
    // Lines recorded before the call count too, unless clear() dropped them. The predicate runs
    // with mMutex held, so match must not call back into this capture. A timeout returns false.
    return mChanged.wait_for(lock, timeout, [&] {
        return static_cast<size_t>(std::count_if(mLines.begin(), mLines.end(), match)) >= n;
    });
}

bool LogCapture::waitForMessage(const std::string& message, size_t n,
                                std::chrono::milliseconds timeout) const {
    return waitFor([&](const LogLine& line) { return line.message() == message; }, n, timeout);
}

void LogCapture::clear() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mLines.clear();
    }
    vodebug::VoDebugInterface::getInstance()->clear();
    camlog::clear_messages();
}

LogLevelScope::LogLevelScope(unsigned int level)
    : mPrevious(__atomic_load_n(&m_DEV_LOG_level, __ATOMIC_RELAXED)) {
    Device->log->Level(level);
}

LogLevelScope::~LogLevelScope() { Device->log->Level(mPrevious); }

}  // namespace capbokeh_test
