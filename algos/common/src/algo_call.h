// The frame of every library call: refusals logged once under the library's tag,
// handles checked against the live instances, calls out of order refused, no
// exception across the boundary. One frame serves all the libraries; each names
// its own result codes.
#pragma once

#include <new>

#include "AlgoMultiCams.h"
#include "algo_handles.h"
#include "algo_log.h"

namespace voalgo {

// A library's result codes for the outcomes the frame decides.
struct CallCodes {
    int ok;
    int invalidParam;   // null handle pointer
    int invalidHandle;  // null, unknown or released handle
    int state;          // a live instance in the way, or nothing prepared
    int noMemory;
    int failed;  // anything else thrown
};

inline constexpr CallCodes kVoalgoCodes{AlgoMultiCams::VOALGO_OK,
                                        AlgoMultiCams::VOALGO_ERR_INVALID_PARAM,
                                        AlgoMultiCams::VOALGO_ERR_INVALID_HANDLE,
                                        AlgoMultiCams::VOALGO_ERR_STATE,
                                        AlgoMultiCams::VOALGO_ERR_NO_MEMORY,
                                        AlgoMultiCams::VOALGO_ERR_FAILED};

inline int Refuse(const char* tag, int code, const char* call, const char* why) {
    VOALGO_LOGE(tag, "%s: %s (%d)", call, why, code);
    return code;
}

template <typename Call>
int Guarded(const char* tag, const CallCodes& codes, const char* name, const Call& call) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return Refuse(tag, codes.noMemory, name, "out of memory");
    } catch (...) {
        return Refuse(tag, codes.failed, name, "internal failure");
    }
}

// The refusal of a launch whose frame size or aspect code cannot be used, or null.
inline const char* FrameFault(int width, int height, int scale) {
    if (width <= 0 || height <= 0) return "image size";
    if (scale < AlgoMultiCams::ALGO_CAPTURE_FRAME_4_3 ||
        scale > AlgoMultiCams::ALGO_CAPTURE_FRAME_OTHER)
        return "Scale";
    return nullptr;
}

// The calls of a library whose instances live behind handles. Instance has a
// `bool prepared` for the libraries that prepare a capture before running it.
// Every call is guarded; the callbacks return one of the library's codes.
template <typename Instance>
class InstanceCalls {
  public:
    InstanceCalls(const char* tag, const CallCodes& codes) : mTag(tag), mCodes(codes) {}

    const char* tag() const { return mTag; }
    int Refuse(int code, const char* call, const char* why) const {
        return voalgo::Refuse(mTag, code, call, why);
    }
    template <typename Call>
    int Guarded(const char* call, const Call& body) const {
        return voalgo::Guarded(mTag, mCodes, call, body);
    }

    // A new instance into *handle, set up by setup(Instance&); refused for a null
    // handle pointer or one holding a live instance. A failed setup drops it.
    template <typename Setup>
    int Create(void** handle, const char* call, const Setup& setup) {
        return Guarded(call, [&] {
            if (handle == nullptr) return Refuse(mCodes.invalidParam, call, "null handle pointer");
            if (*handle != nullptr && mRegistry.Find(*handle) != nullptr)
                return Refuse(mCodes.state, call, "handle holds a live instance");
            auto* instance = new (std::nothrow) Instance();
            if (instance == nullptr) return Refuse(mCodes.noMemory, call, "instance");
            int result = mCodes.failed;
            try {
                result = setup(*instance);
            } catch (...) {
                delete instance;
                throw;
            }
            if (result != mCodes.ok) {
                delete instance;
                return result;
            }
            mRegistry.Add(instance);
            *handle = instance;
            return mCodes.ok;
        });
    }

    // The live instance handle names, or null (logged) for a null or unknown one.
    Instance* Find(void* handle, const char* call) const {
        if (handle == nullptr) {
            VOALGO_LOGE(mTag, "%s: null handle", call);
            return nullptr;
        }
        Instance* instance = mRegistry.Find(handle);
        if (instance == nullptr) VOALGO_LOGE(mTag, "%s: unknown handle %p", call, handle);
        return instance;
    }
    Instance* Find(void** handle, const char* call) const {
        return Find(handle == nullptr ? nullptr : *handle, call);
    }

    // Runs body(Instance&) on the live instance behind handle.
    template <typename Handle, typename Body>
    int With(Handle handle, const char* call, const Body& body) {
        return Guarded(call, [&] {
            Instance* instance = Find(handle, call);
            return instance == nullptr ? mCodes.invalidHandle : body(*instance);
        });
    }

    // Prepares one capture: the earlier one is dropped first, and the instance
    // counts as prepared only when prepare(Instance&) succeeds.
    template <typename Body>
    int Prepare(void** handle, const char* call, const Body& prepare) {
        return With(handle, call, [&](Instance& instance) {
            instance.prepared = false;
            int result = prepare(instance);
            instance.prepared = result == mCodes.ok;
            return result;
        });
    }

    // Runs the prepared capture; refused when none is prepared.
    template <typename Body>
    int Run(void** handle, const char* call, const Body& run) {
        return With(handle, call, [&](Instance& instance) {
            if (!instance.prepared) return Refuse(mCodes.state, call, "no capture prepared");
            return run(instance);
        });
    }

    // Drops the prepared capture, and with drop(Instance&) what it held; the
    // instance stays usable.
    template <typename Drop>
    int Unprepare(void** handle, const char* call, const Drop& drop) {
        return With(handle, call, [&](Instance& instance) {
            instance.prepared = false;
            drop(instance);
            return mCodes.ok;
        });
    }
    int Unprepare(void** handle, const char* call) {
        return Unprepare(handle, call, [](Instance&) {});
    }

    // Releases the live instance handle names and clears *handle.
    int Release(void** handle, const char* call) {
        return With(handle, call, [&](Instance& instance) {
            mRegistry.Remove(&instance);
            delete &instance;
            *handle = nullptr;
            return mCodes.ok;
        });
    }

  private:
    const char* mTag;
    CallCodes mCodes;
    HandleRegistry<Instance> mRegistry;
};

}  // namespace voalgo
