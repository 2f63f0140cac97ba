// Parameter files of the reference libraries: a JSON object whose keys override
// built-in defaults. A missing or unreadable file leaves every default in place.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace voalgo {

class ParamFile {
public:
    // Reads path through DevicePath; logs under tag when the file exists but is not
    // a JSON object.
    ParamFile(const char* path, const char* tag);

    bool loaded() const { return mLoaded; }
    // The key's value when it is a number within [min, max], else fallback.
    int Int(const char* key, int fallback, int min, int max) const;
    float Float(const char* key, float fallback, float min, float max) const;

private:
    nlohmann::json mValues;
    bool mLoaded = false;
};

}  // namespace voalgo
