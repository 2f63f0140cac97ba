// The warnings the reference libraries log during a run, kept to be shown to the
// person running it, whatever becomes of the log lines themselves.
#pragma once

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace capbokeh {

class LogWarnings {
  public:
    LogWarnings();  // starts keeping them
    ~LogWarnings();
    LogWarnings(const LogWarnings&) = delete;
    LogWarnings& operator=(const LogWarnings&) = delete;

    // "capbokeh: warning: TAG: text" per line kept, in the order logged.
    void print(std::ostream& out) const;

  private:
    static void keep(void* context, int priority, const char* tag, const char* text);

    mutable std::mutex mMutex;
    std::vector<std::string> mLines;
};

}  // namespace capbokeh
