/*
 * Looks up numeric overrides in a parsed JSON object and hands back the caller's fallback when a
 * key is missing, not a number or out of range.
 */
#include "algo_params.h"

#include <fstream>

#include "algo_log.h"
#include "algo_path.h"

namespace voalgo {

ParamFile::ParamFile(const char* path, const char* tag) {
    if (path == nullptr) return;
    std::ifstream in(DevicePath(path));
    if (!in) return;
    nlohmann::json parsed = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        VOALGO_LOGW(tag, "parameter file %s is not a JSON object, defaults used", path);
        return;
    }
    mValues = std::move(parsed);
    mLoaded = true;
}

// Without a loaded object mValues is still null, and find on a null value returns end, so every
// key yields its fallback.
int ParamFile::Int(const char* key, int fallback, int min, int max) const {
    auto it = mValues.find(key);
    if (it == mValues.end() || !it->is_number()) return fallback;
    double value = it->get<double>();
    // The double is tested before the cast, so 1e12 gives the fallback instead of overflowing,
    // while 2.9 in range becomes 2.
    if (!(value >= min && value <= max)) return fallback;
    return static_cast<int>(value);
}

float ParamFile::Float(const char* key, float fallback, float min, float max) const {
    auto it = mValues.find(key);
    if (it == mValues.end() || !it->is_number()) return fallback;
    double value = it->get<double>();
    if (!(value >= min && value <= max)) return fallback;
    return static_cast<float>(value);
}

}  // namespace voalgo
