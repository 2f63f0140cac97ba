// Device paths as the reference libraries open them.
#pragma once

#include <string>

namespace voalgo {

// A device path P is opened as $CAPBOKEH_SYSROOT/P when that variable is set and P is
// absolute, as P itself otherwise (the device case).
std::string DevicePath(const char* path);

}  // namespace voalgo
