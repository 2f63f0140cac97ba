// libcutils property stand-in: an in-process store, seeded on first use from
// the file named by CAPBOKEH_PROPERTIES (key=value lines, # comments).
#include <cutils/properties.h>
#include <capbokeh/property_store.h>

#include <errno.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <map>
#include <mutex>
#include <string>

namespace {

// Keeps string properties in a map that the mutex guards together with the seeded flag. Each entry
// point takes the lock and calls SeedLocked before it touches the map, so file values are in place
// first and property_set overrides them. An empty stored value counts as unset when read.
std::mutex gMutex;
std::map<std::string, std::string> gStore;
bool gSeeded = false;

// Strips both ends but keeps inner blanks. Removing \r lets files with Windows line ends work.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

void SeedLocked() {
    if (gSeeded) return;
    // Set before the file is tried, so a missing path or file is not retried on every call.
    gSeeded = true;
    const char* path = getenv("CAPBOKEH_PROPERTIES");
    if (path == nullptr || path[0] == '\0') return;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#') continue;
        // Splits at the first equals sign: "k = a=b" stores "a=b" under "k". A repeated key keeps
        // its last value.
        size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        std::string key = Trim(t.substr(0, eq));
        if (!key.empty()) gStore[key] = Trim(t.substr(eq + 1));
    }
}

}  // namespace

extern "C" int property_get(const char* key, char* value, const char* default_value) {
    if (value == nullptr) return 0;
    std::string found;
    bool have = false;
    if (key != nullptr) {
        std::lock_guard<std::mutex> lock(gMutex);
        SeedLocked();
        auto it = gStore.find(key);
        if (it != gStore.end() && !it->second.empty()) {
            // Copied under the lock, so the text stays valid after another thread changes the
            // store.
            found = it->second;
            have = true;
        }
    }
    const char* src = have ? found.c_str() : (default_value ? default_value : "");
    // Longer values are cut, so value must have room for PROPERTY_VALUE_MAX bytes including the
    // terminator.
    size_t len = strnlen(src, PROPERTY_VALUE_MAX - 1);
    memcpy(value, src, len);
    value[len] = '\0';
    return static_cast<int>(len);
}

extern "C" int32_t property_get_int32(const char* key, int32_t default_value) {
    char buf[PROPERTY_VALUE_MAX];
    if (property_get(key, buf, "") == 0) return default_value;
    errno = 0;
    char* end = nullptr;
    // Base 0 accepts prefixes: "0x10" gives 16 and "010" gives 8. Trailing text, as in "12ab",
    // gives the default.
    intmax_t v = strtoimax(buf, &end, 0);
    if (errno != 0 || end == buf || *end != '\0' || v < INT32_MIN || v > INT32_MAX) {
        return default_value;
    }
    return static_cast<int32_t>(v);
}

extern "C" int property_set(const char* key, const char* value) {
    if (key == nullptr || key[0] == '\0') return -1;
    std::lock_guard<std::mutex> lock(gMutex);
    SeedLocked();
    gStore[key] = value ? value : "";
    return 0;
}

extern "C" void capbokeh_properties_reset(void) {
    std::lock_guard<std::mutex> lock(gMutex);
    gStore.clear();
    gSeeded = false;
    SeedLocked();
}
