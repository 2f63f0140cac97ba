// Records every online (logcat) and offline (debug interface) line while it lives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace capbokeh_test {

struct LogLine {
    int priority;      // Android priority
    std::string tag;
    std::string text;  // as handed to the Android log, newline included
    // The message after "[GROUP][file][function()]:[line] ", without the newline.
    std::string message() const;
    // "[GROUP]" at the start, e.g. "DRIFT" or "PLUGIN"; empty when absent.
    std::string group() const;
    // The function named in the prefix, empty when absent.
    std::string function() const;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> online() const;
    std::vector<std::string> offline() const;
    std::vector<std::string> messages() const;
    size_t count(const std::string& message) const;
    size_t countContaining(const std::string& part) const;
    bool contains(const std::string& message) const { return count(message) > 0; }
    // The first online line whose message is exactly message; fails the test when absent.
    LogLine find(const std::string& message) const;
    // Waits until at least n online lines satisfy match.
    bool waitFor(const std::function<bool(const LogLine&)>& match, size_t n,
                 std::chrono::milliseconds timeout) const;
    bool waitForMessage(const std::string& message, size_t n,
                        std::chrono::milliseconds timeout) const;
    void clear();
    // Called on the logging thread with each line once it is recorded. The log
    // stand-in hands lines over one at a time, so a hook that waits holds up
    // every thread that logs meanwhile. An empty hook removes it.
    void setHook(std::function<void(const LogLine&)> hook);

private:
    static void Sink(void* context, int priority, const char* tag, const char* text);
    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::vector<LogLine> mLines;
    std::function<void(const LogLine&)> mHook;
};

// Sets the runtime's log threshold for a scope.
class LogLevelScope {
public:
    explicit LogLevelScope(unsigned int level);
    ~LogLevelScope();

private:
    unsigned int mPrevious;
};

}  // namespace capbokeh_test
