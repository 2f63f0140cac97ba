// The frame of every library call: refusals logged once under the library's tag,
// handles checked against the live instances, no exception across the boundary.
#pragma once

#include <new>

#include "AlgoMultiCams.h"
#include "algo_handles.h"
#include "algo_log.h"

namespace voalgo {

inline int Refuse(const char* tag, int code, const char* call, const char* why) {
    VOALGO_LOGE(tag, "%s: %s (%d)", call, why, code);
    return code;
}

// The live instance *handle names, or null (logged) for a null or unknown handle.
template <typename Instance>
Instance* Lookup(const HandleRegistry<Instance>& registry, const char* tag, void** handle,
                 const char* call) {
    if (handle == nullptr || *handle == nullptr) {
        VOALGO_LOGE(tag, "%s: null handle", call);
        return nullptr;
    }
    Instance* instance = registry.Find(*handle);
    if (instance == nullptr) VOALGO_LOGE(tag, "%s: unknown handle %p", call, *handle);
    return instance;
}

// Releases the live instance *handle names and clears the handle.
template <typename Instance>
int Release(HandleRegistry<Instance>& registry, const char* tag, void** handle,
            const char* call) {
    Instance* instance = Lookup(registry, tag, handle, call);
    if (instance == nullptr) return AlgoMultiCams::VOALGO_ERR_INVALID_HANDLE;
    registry.Remove(instance);
    delete instance;
    *handle = nullptr;
    return AlgoMultiCams::VOALGO_OK;
}

template <typename Call>
int Guarded(const char* tag, const char* name, const Call& call) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return Refuse(tag, AlgoMultiCams::VOALGO_ERR_NO_MEMORY, name, "out of memory");
    } catch (...) {
        return Refuse(tag, AlgoMultiCams::VOALGO_ERR_FAILED, name, "internal failure");
    }
}

}  // namespace voalgo
