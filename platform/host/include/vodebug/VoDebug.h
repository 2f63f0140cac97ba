// The host's debug log and debug interface: the offline log and the failure
// information of a capture. On a desktop both are collected in memory and
// can be written to a file.
#pragma once

#include <stdio.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace vodebug {

extern int gVoCamLogLevel;   // lowest Android priority the host log writes
extern int gVoCamLogGroup;   // group mask of the host log
extern int gVoCamDebugMask;  // above 0: the host log also goes to logSystem

class Log {
public:
    static const char* getFileName(const char* path);
    static const char* voaGroupToString(int group);
    static void logSystem(int group, const char* level, const char* file, const char* function,
                          int line, const char* format, ...) __attribute__((format(printf, 6, 7)));
};

class VoDebugInterface {
public:
    static VoDebugInterface* getInstance();

    void addLogInterface(const char* line, unsigned int length);
    void setFailedKeyInfoInterface(const char* line, unsigned int length);

    // Desktop controls, for tests and tools.
    std::vector<std::string> offlineLines() const;
    std::vector<std::string> failedKeyInfo() const;
    std::vector<std::string> systemLines() const;  // from Log::logSystem
    void clear();
    // Appends every offline line to path from now on (empty: stop).
    bool setOfflineFile(const std::string& path);
    void addSystemLine(const std::string& line);

private:
    VoDebugInterface() = default;
    mutable std::mutex mMutex;
    // The newest lines only: a long-running host must not grow without bound.
    static constexpr size_t kKeptLines = 65536;
    std::deque<std::string> mOffline;
    std::deque<std::string> mFailed;
    std::deque<std::string> mSystem;
    FILE* mFile = nullptr;
};

}  // namespace vodebug
