/*
 * Loads plugin libraries and owns the providers they register. loadLibrary opens a library, finds
 * its connect function and passes it this manager, through which the library can call add(). The
 * destructor deletes the providers before closing the libraries, because a provider's destructor
 * may be code inside one of them.
 */
#include <voalgo2/Provider.h>

#include <dlfcn.h>
#include <link.h>

namespace voalgo2 {
namespace {

// dlsym on a library handle also searches what the library depends on, where
// the C library's socket connect() lives: only the library's own entry counts.
bool DefinedIn(void* library, void* symbol) {
    struct link_map* map = nullptr;
    Dl_info info;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return false;
    if (dladdr(symbol, &info) == 0) return false;
    // l_addr is the load offset, which equals the base address only for a library linked at
    // address 0. The file name comparison covers the other case.
    return reinterpret_cast<uintptr_t>(info.dli_fbase) == static_cast<uintptr_t>(map->l_addr) ||
           (info.dli_fname != nullptr && map->l_name != nullptr &&
            std::string(info.dli_fname) == map->l_name);
}

}  // namespace

Provider::~Provider() = default;

ProviderManager::~ProviderManager() {
    for (Provider* provider : mProviders) delete provider;
    mProviders.clear();
    // Closes in reverse order of loading, so a later library goes before the earlier ones.
    for (auto it = mLibraries.rbegin(); it != mLibraries.rend(); ++it) dlclose(*it);
}

bool ProviderManager::add(Provider* provider) {
    if (provider == nullptr) return false;
    mProviders.push_back(provider);
    return true;
}

bool ProviderManager::loadLibrary(const std::string& path, std::string* error) {
    // RTLD_NOW makes unresolved functions fail here and not at a later call. RTLD_LOCAL keeps one
    // plugin's symbols, connect among them, from serving libraries loaded afterwards.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        if (error) *error = std::string("cannot load ") + path + ": " + dlerror();
        return false;
    }
    using ConnectFn = bool (*)(ProviderManager*);
    void* entry = dlsym(library, "connect");
    auto connect = reinterpret_cast<ConnectFn>(entry);
    if (connect == nullptr || !DefinedIn(library, entry)) {
        if (error) *error = path + " has no connect entry point";
        dlclose(library);
        return false;
    }
    if (!connect(this)) {
        if (error) *error = path + ": connect refused";
        dlclose(library);
        return false;
    }
    mLibraries.push_back(library);
    return true;
}

}  // namespace voalgo2
