// Call-stack capture of libutils: the frames of the calling thread, or of any
// other thread of this process by its kernel thread id.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include <utils/Printer.h>

namespace android {

class CallStack {
public:
    enum { CURRENT_THREAD = -1 };

    CallStack();
    ~CallStack();

    void clear();
    // Captures the stack of thread tid (CURRENT_THREAD or the own tid: the
    // caller), leaving out its innermost ignoreDepth frames.
    void update(int32_t ignoreDepth = 1, pid_t tid = CURRENT_THREAD);
    // Hands one line per frame to the printer, innermost first.
    void print(Printer& printer) const;
    size_t size() const { return mFrames.size(); }
    const std::string& frame(size_t index) const { return mFrames[index]; }

private:
    std::vector<std::string> mFrames;
};

}  // namespace android
