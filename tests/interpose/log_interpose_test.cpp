// A host that loads the plugin and defines __android_log_print itself
// receives every runtime line: the plugin binds to the program's definition.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>

#include <mutex>
#include <string>
#include <vector>

namespace {
// Guards gLines, since a logging call may come from a thread other than the test's.
std::mutex gMutex;
std::vector<std::pair<int, std::string>> gLines;
}  // namespace

// Default visibility and C linkage let the dynamic linker match this definition to the plugin's
// undefined reference by name; the program must also export it.
extern "C" __attribute__((visibility("default"))) int __android_log_print(int prio,
                                                                          const char* tag,
                                                                          const char* fmt, ...) {
    char text[2048];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(gMutex);
    gLines.emplace_back(prio, std::string(tag) + "|" + text);
    return 0;
}

namespace {

template <class T>
T Symbol(void* library, const char* name) {
    void* address = dlsym(library, name);
    EXPECT_NE(address, nullptr) << name;
    return reinterpret_cast<T>(address);
}

TEST(LogInterposeTest, ProgramDefinedLogReceivesRuntimeLines) {
    void* plugin = dlopen(CAPBOKEH_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(plugin, nullptr) << dlerror();
    // The two functions have C++ linkage, so dlsym needs their mangled names: _Z11device_Initv is
    // device_Init() with no parameters.
    auto deviceInit = Symbol<void (*)()>(plugin, "_Z11device_Initv");
    auto deviceDeinit = Symbol<void (*)()>(plugin, "_Z13device_Deinitv");
    auto level = Symbol<unsigned int*>(plugin, "m_DEV_LOG_level");
    ASSERT_TRUE(deviceInit && deviceDeinit && level);
    *level = 2;
    deviceInit();
    deviceDeinit();
    *level = 3;

    // Taken after the plugin calls: gMutex is not recursive, so holding it while device_Init logs
    // would block this thread in __android_log_print.
    std::lock_guard<std::mutex> lock(gMutex);
    bool sawInit = false;
    for (const auto& line : gLines) {
        const std::string& text = line.second;
        // Matches the end of the line here and its start below, leaving the bracketed part between
        // them unchecked.
        if (text.find("] DEVICE [BOKEH_CAPTURE] VERSION[0.1] RELEASE[0] INIT\n") ==
            std::string::npos) {
            continue;
        }
        sawInit = true;
        EXPECT_EQ(line.first, 4);
        EXPECT_EQ(text.rfind("BOKEH_CAPTURE|[DRIFT][device.cpp][device_Init()]:[", 0), 0u) << text;
    }
    EXPECT_TRUE(sawInit);
    dlclose(plugin);
}

}  // namespace
