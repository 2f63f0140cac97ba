// Call stacks taken by a library that is loaded and unloaded again, as a host
// loads and unloads the plugin: nothing the capture allocated may outlive the
// library (the leak check of the sanitizer build runs at exit), and a capture
// signal arriving after the unload must not jump into unmapped code.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <utils/CallStack.h>

namespace {

// The library is opened by path, never linked: this program must not keep it loaded.
class LoadedCallStack {
public:
    LoadedCallStack() : mLibrary(dlopen(CAPBOKEH_UTILS_PATH, RTLD_NOW | RTLD_LOCAL)) {
        if (mLibrary == nullptr) return;
        mConstruct =
            reinterpret_cast<void (*)(void*)>(dlsym(mLibrary, "_ZN7android9CallStackC1Ev"));
        mUpdate = reinterpret_cast<void (*)(void*, int32_t, pid_t)>(
            dlsym(mLibrary, "_ZN7android9CallStack6updateEii"));
        mDestroy = reinterpret_cast<void (*)(void*)>(dlsym(mLibrary, "_ZN7android9CallStackD1Ev"));
    }
    bool ready() const { return mConstruct && mUpdate && mDestroy; }

    // Frames captured of thread tid.
    size_t capture(pid_t tid) {
        alignas(android::CallStack) unsigned char storage[sizeof(android::CallStack)];
        mConstruct(storage);
        mUpdate(storage, 0, tid);
        const size_t frames = reinterpret_cast<android::CallStack*>(storage)->size();
        mDestroy(storage);
        return frames;
    }

    // 0 when the library is gone from the process afterwards.
    int unload() {
        const int result = dlclose(mLibrary);
        mLibrary = nullptr;
        return result;
    }
    ~LoadedCallStack() {
        if (mLibrary != nullptr) dlclose(mLibrary);
    }

private:
    void* mLibrary;
    void (*mConstruct)(void*) = nullptr;
    void (*mUpdate)(void*, int32_t, pid_t) = nullptr;
    void (*mDestroy)(void*) = nullptr;
};

bool UtilsLoaded() {
    void* handle = dlopen(CAPBOKEH_UTILS_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

TEST(CallStackUnloadTest, LoadCaptureUnloadCyclesLeaveNothingBehind) {
    for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_FALSE(UtilsLoaded()) << "cycle " << cycle;
        LoadedCallStack library;
        ASSERT_TRUE(library.ready()) << dlerror();

        std::atomic<pid_t> parkedTid{0};
        std::atomic<bool> release{false};
        std::thread parked([&] {
            parkedTid = static_cast<pid_t>(syscall(SYS_gettid));
            while (!release) usleep(1000);
        });
        while (parkedTid == 0) usleep(1000);
        EXPECT_GT(library.capture(android::CallStack::CURRENT_THREAD), 0u) << "cycle " << cycle;
        EXPECT_GT(library.capture(parkedTid), 0u) << "cycle " << cycle;
        release = true;
        parked.join();

        EXPECT_EQ(library.unload(), 0);
        EXPECT_FALSE(UtilsLoaded()) << "the library stayed loaded, cycle " << cycle;
        // The remote capture's handler went with the library.
        struct sigaction action;
        ASSERT_EQ(sigaction(SIGRTMIN + 6, nullptr, &action), 0);
        EXPECT_EQ(action.sa_handler, SIG_IGN) << "cycle " << cycle;
    }
}

}  // namespace
