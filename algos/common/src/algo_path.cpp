/*
 * Puts the root directory from the environment in front of absolute paths; a null path gives an
 * empty string.
 */
#include "algo_path.h"

#include <stdlib.h>

namespace voalgo {

std::string DevicePath(const char* path) {
    if (path == nullptr) return std::string();
    const char* root = getenv("CAPBOKEH_SYSROOT");
    if (root != nullptr && root[0] != '\0' && path[0] == '/') return std::string(root) + path;
    return std::string(path);
}

}  // namespace voalgo
