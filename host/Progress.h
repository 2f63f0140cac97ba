// Progress of the program's long work on standard error. On a terminal one
// line is updated in place (the phase, its step and the seconds so far);
// elsewhere each phase gets one line when it starts. Every phase that ends is
// kept with its time, for run.log.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace capbokeh {

class Progress {
  public:
    // quiet shows nothing; terminal chooses the updating line.
    Progress(std::ostream& out, bool terminal, bool quiet);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Starts a phase ("rendering the scene"), ending the one before.
    void phase(const std::string& text);
    // A step inside the phase ("portrait.jpg", "request 2/6"); shown on a terminal only.
    void step(const std::string& text);
    // Ends the phase; its time goes to the timings.
    void end();
    // A line about work already done ("frames in 80 ms"): shown as a phase line is
    // and kept with the timings.
    void note(const std::string& text);
    // Prints a result line to another stream that may share the terminal: the
    // progress line is cleared first and drawn again after it.
    void print(std::ostream& to, const std::string& line);

    // "capbokeh: <what> in <n> ms" lines of the phases ended so far.
    std::string timings() const;

  private:
    void drawLocked();
    void tick();

    std::ostream& mOut;
    const bool mTerminal;
    const bool mQuiet;
    mutable std::mutex mMutex;
    std::condition_variable mWake;
    bool mStopping = false;
    std::string mPhase;
    std::string mStep;
    std::chrono::steady_clock::time_point mStart;
    std::vector<std::string> mTimings;
    std::thread mTicker;  // redraws the terminal line each second
};

// Whether standard error is a terminal.
bool StandardErrorIsTerminal();

}  // namespace capbokeh
