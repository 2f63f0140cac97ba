/*
 * Collects log lines in memory in one object shared by the whole process, with separate lists for
 * offline, failure and system lines. Log::logSystem formats a line and stores it through
 * addSystemLine; the other two lists are filled by direct calls. Access to the lists is guarded by
 * mMutex, and readers receive copies. Offline lines also go to a file while one is set.
 */
#include <vodebug/VoDebug.h>

#include <stdarg.h>
#include <string.h>

namespace vodebug {
namespace {

// Removes the oldest line before adding at the limit, so a full list stays at that size. It takes
// no lock itself; the caller must hold mMutex.
void Keep(std::deque<std::string>& lines, std::string line, size_t limit) {
    if (lines.size() >= limit) lines.pop_front();
    lines.push_back(std::move(line));
}

}  // namespace

int gVoCamLogLevel = 4;  // info and above
int gVoCamLogGroup = 0x7fffffff;
int gVoCamDebugMask = 0;

// The result points into path and lives only as long as it does. "src/a.cpp" gives "a.cpp", and a
// path ending in a slash gives an empty name.
const char* Log::getFileName(const char* path) {
    if (path == nullptr) return "";
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Matches single bits only: a combined mask such as 3 gives "VOA_OTHER".
const char* Log::voaGroupToString(int group) {
    switch (group) {
        case 1: return "VOA_CORE";
        case 2: return "VOA_PLUGIN";
        case 4: return "VOA_META";
        case 8: return "VOA_SERVICE";
        case 16: return "VOA_ALGORITHM";
        default: return "VOA_OTHER";
    }
}

void Log::logSystem(int group, const char* level, const char* file, const char* function,
                    int line, const char* format, ...) {
    char text[1024];
    int n = snprintf(text, sizeof(text), "%s %s %s:%d %s() ", voaGroupToString(group),
                     level ? level : "", getFileName(file), line, function ? function : "");
    if (n < 0) return;
    // snprintf returns the length it wanted, even when it cut the text. A value of 1024 or more
    // means the prefix filled the buffer, so the message is left out; otherwise it is cut to the
    // space remaining.
    if (static_cast<size_t>(n) < sizeof(text)) {
        va_list args;
        va_start(args, format);
        vsnprintf(text + n, sizeof(text) - static_cast<size_t>(n), format, args);
        va_end(args);
    }
    VoDebugInterface::getInstance()->addSystemLine(text);
}

VoDebugInterface* VoDebugInterface::getInstance() {
    // Never deleted, so logging still works while other static objects are being destroyed at
    // exit.
    static VoDebugInterface* instance = new VoDebugInterface();
    return instance;
}

// The length is explicit, so line needs no terminating zero but must have that many readable
// bytes.
void VoDebugInterface::addLogInterface(const char* line, unsigned int length) {
    if (line == nullptr) return;
    std::lock_guard<std::mutex> lock(mMutex);
    Keep(mOffline, std::string(line, length), kKeptLines);
    if (mFile != nullptr) {
        fwrite(line, 1, length, mFile);
        // Flushing after each write hands the line to the system at once, so it survives a crash
        // of the process.
        fflush(mFile);
    }
}

void VoDebugInterface::setFailedKeyInfoInterface(const char* line, unsigned int length) {
    if (line == nullptr) return;
    std::lock_guard<std::mutex> lock(mMutex);
    Keep(mFailed, std::string(line, length), kKeptLines);
}

std::vector<std::string> VoDebugInterface::offlineLines() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return {mOffline.begin(), mOffline.end()};
}

std::vector<std::string> VoDebugInterface::failedKeyInfo() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return {mFailed.begin(), mFailed.end()};
}

std::vector<std::string> VoDebugInterface::systemLines() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return {mSystem.begin(), mSystem.end()};
}

// Empties the lists only; an offline file stays open and keeps its contents.
void VoDebugInterface::clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mOffline.clear();
    mFailed.clear();
    mSystem.clear();
}

// The old file is closed before the new one is tried, so after a failed open lines are kept in
// memory only. Append mode preserves what the file already holds.
bool VoDebugInterface::setOfflineFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mFile != nullptr) fclose(mFile);
    mFile = nullptr;
    if (path.empty()) return true;
    mFile = fopen(path.c_str(), "a");
    return mFile != nullptr;
}

void VoDebugInterface::addSystemLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(mMutex);
    Keep(mSystem, line, kKeptLines);
}

}  // namespace vodebug
