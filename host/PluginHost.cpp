/*
 * Loads a plugin library, picks its provider by name and drives the objects that provider creates.
 * The PluginHost constructor checks the file and its entry point before the manager loads it;
 * createObject then wraps a new plugin in a PluginObject, which initializes it at once and
 * destroys it at its own end. Summaries reported through the callback collect under a mutex until
 * summaries() copies them out. BuildRequest and MakeOutputs prepare what process() passes on; the
 * requests point into the host's images, so those must outlive them.
 */
#include "PluginHost.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>

#include "HostError.h"

namespace capbokeh {

const char kPluginName[] = "com.talvex.plugin.capbokeh";

std::string DefaultPluginPath() {
    char self[PATH_MAX];
    // readlink adds no terminator, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    // Without the link only the bare file name is left, which is looked up from the working
    // directory.
    if (n <= 0) return std::string(kPluginName) + ".so";
    self[n] = '\0';
    std::filesystem::path program(self);
    // The first parent step drops the program's name and the second its folder: /opt/app/bin/host
    // leads to /opt/app/lib.
    return (program.parent_path().parent_path() / "lib" / (std::string(kPluginName) + ".so"))
        .string();
}

namespace {

// dlsym also finds symbols of a library's dependencies, and libc has a
// connect() of its own: only a connect defined by the library itself counts.
void RequireOwnConnect(const std::string& path) {
    // RTLD_NOW makes unresolved functions fail here rather than at their first call. This handle
    // serves the check alone and is closed again.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;  // loadLibrary reports why
    void* symbol = dlsym(library, "connect");
    link_map* map = nullptr;
    Dl_info info{};
    // dladdr tells which loaded file holds the symbol and the link map names the file behind this
    // handle; a connect found in libc gives a different name. The comparison has to finish before
    // dlclose, because both names belong to the loader.
    const bool own = symbol != nullptr && dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 &&
                     map != nullptr && dladdr(symbol, &info) != 0 && info.dli_fname != nullptr &&
                     strcmp(info.dli_fname, map->l_name) == 0;
    dlclose(library);
    if (!own) throw HostError(path + " has no connect entry point");
}

}  // namespace

PluginHost::PluginHost(const std::string& libraryPath) : mPath(libraryPath) {
    std::error_code error;
    // With an error code, exists reports a failed lookup as false instead of throwing an exception
    // that is not a HostError.
    if (!std::filesystem::exists(libraryPath, error))
        throw HostError("plugin library " + libraryPath + " does not exist");
    RequireOwnConnect(libraryPath);
    std::string why;
    if (!mManager.loadLibrary(libraryPath, &why)) throw HostError(why);
    for (voalgo2::Provider* provider : mManager.providers()) {
        auto* plugins = dynamic_cast<voalgo2::PluginWraperProvider*>(provider);
        // The cast passes over providers of other kinds. Should several carry the name, the last
        // one is kept.
        if (plugins != nullptr && plugins->getName() == kPluginName) mProvider = plugins;
    }
    if (mProvider == nullptr)
        throw HostError(libraryPath + " registers no plugin provider named " + kPluginName);
}

PluginHost::~PluginHost() = default;

std::unique_ptr<PluginObject> PluginHost::createObject(uint32_t cameraId, bool withCallback) {
    voalgo2::PluginWraper* plugin = mProvider->create();
    if (plugin == nullptr) throw HostError(std::string(kPluginName) + ": create() gave no object");
    // The constructor is private and open to PluginHost as a friend, so make_unique could not call
    // it.
    return std::unique_ptr<PluginObject>(new PluginObject(plugin, cameraId, withCallback));
}

// A failed initialize does not throw; the caller has to look at initializeResult().
PluginObject::PluginObject(voalgo2::PluginWraper* plugin, uint32_t cameraId, bool withCallback)
    : mPlugin(plugin) {
    voalgo2::CreateInfo info{};
    info.cameraId = cameraId;
    voalgo2::VoaNodeInterface node{};
    // The plugin hands this address back to OnResult, so the object must stay where it is; it can
    // be neither copied nor moved.
    node.owner = this;
    node.resultCallback = withCallback ? &PluginObject::OnResult : nullptr;
    mInitializeResult = mPlugin->initialize(&info, node);
}

PluginObject::~PluginObject() {
    // destroy() comes before the delete. The mutex and the summaries are still alive during both,
    // so a late callback finds them intact.
    mPlugin->destroy();
    delete mPlugin;
}

int PluginObject::process(voalgo2::ProcessRequestInfo* request) {
    return mPlugin->processRequest(request);
}

std::vector<RequestSummary> PluginObject::summaries() const {
    // The copy is made under the lock, so a caller can go through it while further results arrive.
    std::lock_guard<std::mutex> lock(mMutex);
    return mSummaries;
}

void PluginObject::OnResult(void* owner, uint32_t frameNum, uint64_t timeStamp,
                            const char* summary) {
    auto* self = static_cast<PluginObject*>(owner);
    if (self == nullptr) return;
    std::lock_guard<std::mutex> lock(self->mMutex);
    // A null summary becomes empty text, because a std::string cannot be built from a null
    // pointer.
    self->mSummaries.push_back({frameNum, timeStamp, summary ? summary : ""});
}

// Copies no pixels: the plane addresses point straight into the image.
voalgo2::ImageParams DescribeBuffer(const HostImage& image, uint32_t portId,
                                    camera_metadata* metadata) {
    voalgo2::ImageParams params{};
    params.format = image.format();
    params.width = image.width();
    params.height = image.height();
    params.planeStride = image.stride();
    params.sliceHeight = image.sliceHeight();
    params.pMetadata = metadata;
    params.numberOfPlanes = image.planeCount();
    for (uint32_t i = 0; i < image.planeCount(); ++i) {
        // The host owns the pixels; a plugin only writes into outputs.
        params.pAddr[i] = const_cast<uint8_t*>(image.plane(i));
        params.planeSize[i] = image.planeSize(i);
    }
    params.portId = portId;
    return params;
}

// The image of each main frame and of aux must be set, as they are dereferenced unchecked; md may
// be null or have no image and is then left out.
voalgo2::ProcessRequestInfo BuildRequest(const std::vector<Frame>& mains, const Frame& aux,
                                         const Frame* md, const std::vector<HostImage*>& outputs,
                                         uint32_t frameNum, uint64_t timeStamp) {
    voalgo2::ProcessRequestInfo request{};
    for (const Frame& frame : mains)
        request.inputBuffers.push_back(DescribeBuffer(*frame.image, kPortMain, frame.metadata));
    request.inputBuffers.push_back(DescribeBuffer(*aux.image, kPortAux, aux.metadata));
    if (md != nullptr && md->image != nullptr)
        request.inputBuffers.push_back(DescribeBuffer(*md->image, kPortMD, md->metadata));
    // Outputs share the metadata of the first input, which is the first main frame, or aux when
    // there are no main frames.
    camera_metadata* requestMetadata =
        request.inputBuffers.empty() ? nullptr : request.inputBuffers.front().pMetadata;
    for (HostImage* output : outputs)
        request.outputBuffers.push_back(DescribeBuffer(*output, kPortMain, requestMetadata));
    request.frameNum = frameNum;
    request.timeStamp = timeStamp;
    return request;
}

std::vector<HostImage> MakeOutputs(uint32_t width, uint32_t height, int count) {
    if (count != 1 && count != 3)
        throw HostError("a request has 1 or 3 output buffers, not " + std::to_string(count));
    std::vector<HostImage> outputs;
    outputs.emplace_back(kFormatNV12, width, height);
    if (count == 3) {
        outputs.emplace_back(kFormatNV12, width, height);
        // The plugin bounds the depth data by stride x height less its header:
        // leave room for a map of the main size with its own header.
        const uint32_t headers = 152 + 32;
        // Two bytes a sample, plus the headers spread over the rows and rounded up: at height 100
        // the 184 header bytes need 2 more bytes a row, 200 in all.
        outputs.emplace_back(kFormatY16, width, height, kStrideAlign, kSliceAlign,
                             width * 2 + (headers + height - 1) / height);
    }
    return outputs;
}

}  // namespace capbokeh
