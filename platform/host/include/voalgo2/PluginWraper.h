// Plugin base, plugin provider base and the records the host hands a plugin.
// Only the fields a plugin relies on are fixed; their offsets are asserted.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <voalgo2/Provider.h>

struct camera_metadata;

namespace voalgo2 {

// Three words followed by six reserved ones put cameraId at byte 36, as the assertion below
// demands. A field added ahead of it must take its space from reserved.
struct CreateInfo {
    uint32_t nodeType;
    uint32_t instanceId;
    uint32_t pipelineId;
    uint32_t reserved[6];
    uint32_t cameraId;  // 17 or 771: front camera
    uint32_t sensorMode;
    uint32_t flags;
};
static_assert(offsetof(CreateInfo, cameraId) == 36, "CreateInfo layout");

// A plain function pointer carries no state, so the object concerned travels along as the owner
// argument.
typedef void (*VoaResultCallback)(void* owner, uint32_t frameNum, uint64_t timeStamp,
                                  const char* summary);

// Handed to initialize by value. The size of 32 is four pointers of 8 bytes each, so the
// assertions hold only in a 64-bit build.
struct VoaNodeInterface {
    void* owner;
    VoaResultCallback resultCallback;  // may be null
    void* errorCallback;
    void* reserved;
};
static_assert(sizeof(VoaNodeInterface) == 32, "VoaNodeInterface layout");
static_assert(offsetof(VoaNodeInterface, owner) == 0, "VoaNodeInterface layout");
static_assert(offsetof(VoaNodeInterface, resultCallback) == 8, "VoaNodeInterface layout");

// Requests carry these in vectors, so the size of 112 is also the step from one image to the next.
// Host and plugin must agree on it, or every image after the first is misread.
struct ImageParams {
    uint32_t format;
    uint32_t width;
    uint32_t height;
    uint32_t colorSpace;
    uint32_t planeStride;  // one value for all planes
    uint32_t sliceHeight;
    camera_metadata* pMetadata;
    void* pPhysicalMetadata;
    // The arrays below have three slots, so no more than 3 planes can be described. This word and
    // the three handles fill bytes 40 to 55, which places pAddr at 56, aligned for pointers
    // without padding.
    uint32_t numberOfPlanes;
    uint32_t handle[3];
    uint8_t* pAddr[3];
    uint64_t planeSize[3];
    uint32_t flags;
    uint32_t portId;  // 0 main, 1 aux, 2 MD input
};
static_assert(sizeof(ImageParams) == 112, "ImageParams layout");
static_assert(offsetof(ImageParams, format) == 0, "ImageParams layout");
static_assert(offsetof(ImageParams, width) == 4, "ImageParams layout");
static_assert(offsetof(ImageParams, height) == 8, "ImageParams layout");
static_assert(offsetof(ImageParams, planeStride) == 16, "ImageParams layout");
static_assert(offsetof(ImageParams, sliceHeight) == 20, "ImageParams layout");
static_assert(offsetof(ImageParams, pMetadata) == 24, "ImageParams layout");
static_assert(offsetof(ImageParams, numberOfPlanes) == 40, "ImageParams layout");
static_assert(offsetof(ImageParams, handle) == 44, "ImageParams layout");
static_assert(offsetof(ImageParams, pAddr) == 56, "ImageParams layout");
static_assert(offsetof(ImageParams, portId) == 108, "ImageParams layout");

// The offsets assume a std::vector of 24 bytes: two of them put frameNum at 48. Four bytes of
// padding follow it, because timeStamp needs 8-byte alignment. Host and plugin therefore need the
// same standard library layout.
struct ProcessRequestInfo {
    std::vector<ImageParams> inputBuffers;
    std::vector<ImageParams> outputBuffers;
    uint32_t frameNum;
    uint64_t timeStamp;
    uint32_t requestId;
};
static_assert(offsetof(ProcessRequestInfo, inputBuffers) == 0, "ProcessRequestInfo layout");
static_assert(offsetof(ProcessRequestInfo, outputBuffers) == 24, "ProcessRequestInfo layout");
static_assert(offsetof(ProcessRequestInfo, frameNum) == 48, "ProcessRequestInfo layout");
static_assert(offsetof(ProcessRequestInfo, timeStamp) == 56, "ProcessRequestInfo layout");

// Has the fields of ProcessRequestInfo without requestId. Being a type of its own, it selects the
// second processRequest overload; it must not be cast to the longer record, whose last field it
// lacks.
struct ProcessRequestInfoV2 {
    std::vector<ImageParams> inputBuffers;
    std::vector<ImageParams> outputBuffers;
    uint32_t frameNum;
    uint64_t timeStamp;
};

struct PreProcessInfo {
    uint32_t frameNum;
    uint32_t reserved;
};

struct FlushRequestInfo {
    uint32_t frameNum;
    uint32_t reserved;
};

struct VoaParams {
    uint32_t type;
    uint32_t value;
};

// The host reaches a plugin through these virtual functions, so their order is part of the binary
// interface: inserting or moving one shifts the slots that separately built plugins rely on. Both
// processRequest overloads are pure, so a concrete plugin has to define both. The functions that
// are not pure have defaults.
class PluginWraper {
public:
    virtual int initialize(CreateInfo* info, VoaNodeInterface node) = 0;
    virtual int preProcess(PreProcessInfo info);
    virtual int processRequest(ProcessRequestInfo* request) = 0;
    virtual int processRequest(ProcessRequestInfoV2* request) = 0;
    virtual int postProcess();
    virtual int flushRequest(FlushRequestInfo* request) = 0;
    virtual int destroy() = 0;
    virtual bool isEnabled(VoaParams params) = 0;
    virtual void reset();
    virtual ~PluginWraper();
    virtual bool isPreProcessed();
    virtual bool supportPreProcess();
};

// Answers the version and type queries of Provider itself, which leaves create() and getName() to
// a concrete provider. The virtual destructor matters because ProviderManager deletes providers
// through a Provider pointer.
class PluginWraperProvider : public Provider {
public:
    static const unsigned int PLUMA_INTERFACE_VERSION;
    static const std::string PLUMA_PROVIDER_TYPE;

    ~PluginWraperProvider() override;
    unsigned int getVersion() const override;
    std::string plumaGetType() const override;
    virtual PluginWraper* create() const = 0;
    virtual std::string getName() const = 0;
};

}  // namespace voalgo2
