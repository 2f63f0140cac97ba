// Working memory of the face beauty library, from libmpbase as the phone's library
// takes it.
#pragma once

#include <stddef.h>

#include "mpbase.h"

namespace voalgo {

// A zero-filled buffer of count T, released on scope exit; test it before use.
template <typename T>
class Buffer {
  public:
    explicit Buffer(size_t count) : mData(static_cast<T*>(MPBase_Alloc(count * sizeof(T)))) {}
    ~Buffer() { MPBase_Free(mData); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    T* data() const { return mData; }
    explicit operator bool() const { return mData != nullptr; }

  private:
    T* mData;
};

}  // namespace voalgo
