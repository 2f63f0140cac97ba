/*
 * Shows the running phase on a terminal as one line rewritten in place, and elsewhere as plain
 * lines, while a list of ended phases and notes grows for the log. A ticker thread, started only
 * for a terminal that isn't quiet, redraws the line so its seconds advance without calls from the
 * worker. Ticker and callers share the phase, step and list under mMutex.
 */
#include "Progress.h"

#include <unistd.h>

namespace capbokeh {

namespace {

long long MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

}  // namespace

bool StandardErrorIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

Progress::Progress(std::ostream& out, bool terminal, bool quiet)
    : mOut(out), mTerminal(terminal), mQuiet(quiet) {
    if (mTerminal && !mQuiet) mTicker = std::thread([this] { tick(); });
}

Progress::~Progress() {
    end();
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopping = true;
    }
    mWake.notify_all();
    // Destroying a thread that is still joinable terminates the program; without a ticker there is
    // nothing to join.
    if (mTicker.joinable()) mTicker.join();
}

void Progress::tick() {
    std::unique_lock<std::mutex> lock(mMutex);
    while (!mStopping) {
        // Waiting releases mMutex, so other calls get in between redraws; the destructor's notify
        // cuts the second short.
        mWake.wait_for(lock, std::chrono::seconds(1));
        if (!mStopping && !mPhase.empty()) drawLocked();
    }
}

// The caller holds mMutex. Whole seconds are shown, so 2999 ms reads as 2 s.
void Progress::drawLocked() {
    if (mQuiet || !mTerminal || mPhase.empty()) return;
    // Back to the line's start, clear it, redraw.
    mOut << "\r\033[Kcapbokeh: " << mPhase << (mStep.empty() ? "" : ": " + mStep) << " ("
         << MillisecondsSince(mStart) / 1000 << " s)" << std::flush;
}

void Progress::phase(const std::string& text) {
    // Runs before the lock below because end() takes mMutex itself, and one thread can't lock a
    // std::mutex twice.
    end();
    std::lock_guard<std::mutex> lock(mMutex);
    mPhase = text;
    mStep.clear();
    mStart = std::chrono::steady_clock::now();
    if (mQuiet) return;
    if (mTerminal) {
        drawLocked();
    } else {
        mOut << "capbokeh: " << text << std::endl;
    }
}

void Progress::step(const std::string& text) {
    std::lock_guard<std::mutex> lock(mMutex);
    mStep = text;
    drawLocked();
}

void Progress::end() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mPhase.empty()) return;
    mTimings.push_back("capbokeh: " + mPhase + " in " + std::to_string(MillisecondsSince(mStart)) +
                       " ms");
    mPhase.clear();
    mStep.clear();
    if (mTerminal && !mQuiet) mOut << "\r\033[K" << std::flush;
}

void Progress::note(const std::string& text) {
    std::lock_guard<std::mutex> lock(mMutex);
    mTimings.push_back("capbokeh: " + text);
    if (mQuiet) return;
    const bool shown = mTerminal && !mPhase.empty();
    if (shown) mOut << "\r\033[K";
    mOut << "capbokeh: " << text << std::endl;
    if (shown) drawLocked();
}

void Progress::print(std::ostream& to, const std::string& line) {
    std::lock_guard<std::mutex> lock(mMutex);
    const bool shown = mTerminal && !mQuiet && !mPhase.empty();
    // Flushed so that the clearing reaches the terminal before the text sent through the other
    // stream.
    if (shown) mOut << "\r\033[K" << std::flush;
    to << line << std::endl;
    if (shown) drawLocked();
}

std::string Progress::timings() const {
    std::lock_guard<std::mutex> lock(mMutex);
    std::string text;
    for (const std::string& line : mTimings) text += line + "\n";
    return text;
}

}  // namespace capbokeh
