// The replacement host: loads the plugin library the way the camera's
// algorithm engine does, and drives plugin objects with request records.
#pragma once

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <voalgo2/PluginWraper.h>
#include <voalgo2/Provider.h>

#include "HostImage.h"

namespace capbokeh {

// The provider name the plugin registers under.
extern const char kPluginName[];
// The plugin library next to the running program: <program dir>/../lib/<name>.so.
std::string DefaultPluginPath();

// What the plugin handed back through resultCallback.
struct RequestSummary {
    uint32_t frameNum = 0;
    uint64_t timeStamp = 0;
    std::string text;
};

class PluginObject;

class PluginHost {
  public:
    // Loads the library and finds the provider named kPluginName; throws a
    // HostError saying what is wrong. System properties the plugin reads at
    // load time must be set before.
    explicit PluginHost(const std::string& libraryPath);
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    const std::string& libraryPath() const { return mPath; }
    // A created and initialised plugin object; it must be gone before the host.
    std::unique_ptr<PluginObject> createObject(uint32_t cameraId = 0, bool withCallback = true);

  private:
    std::string mPath;
    voalgo2::ProviderManager mManager;
    voalgo2::PluginWraperProvider* mProvider = nullptr;
};

class PluginObject {
  public:
    ~PluginObject();  // destroy(), then the object is deleted
    PluginObject(const PluginObject&) = delete;
    PluginObject& operator=(const PluginObject&) = delete;

    // One processRequest call; returns the plugin's result.
    int process(voalgo2::ProcessRequestInfo* request);
    std::vector<RequestSummary> summaries() const;
    int initializeResult() const { return mInitializeResult; }

  private:
    friend class PluginHost;
    PluginObject(voalgo2::PluginWraper* plugin, uint32_t cameraId, bool withCallback);
    static void OnResult(void* owner, uint32_t frameNum, uint64_t timeStamp, const char* summary);

    voalgo2::PluginWraper* mPlugin;
    int mInitializeResult = 0;
    mutable std::mutex mMutex;
    std::vector<RequestSummary> mSummaries;
};

// One input frame: the buffer and its camera metadata block.
struct Frame {
    const HostImage* image = nullptr;
    struct camera_metadata* metadata = nullptr;
};

// Ports of the inputs.
enum InputPort : uint32_t { kPortMain = 0, kPortAux = 1, kPortMD = 2 };

voalgo2::ImageParams DescribeBuffer(const HostImage& image, uint32_t portId,
                                    struct camera_metadata* metadata);

// Inputs in port order (main frames, aux, MD) and the outputs as given.
voalgo2::ProcessRequestInfo BuildRequest(const std::vector<Frame>& mains, const Frame& aux,
                                         const Frame* md, const std::vector<HostImage*>& outputs,
                                         uint32_t frameNum, uint64_t timeStamp);

// The output buffers of a request for a main picture of this size: the main
// picture alone, or main, aux and depth (Y16 of the main size, which holds the
// depth header and the depth data).
std::vector<HostImage> MakeOutputs(uint32_t width, uint32_t height, int count);

}  // namespace capbokeh
