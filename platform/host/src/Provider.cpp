#include <voalgo2/Provider.h>

#include <dlfcn.h>

namespace voalgo2 {

Provider::~Provider() = default;

ProviderManager::~ProviderManager() {
    for (Provider* provider : mProviders) delete provider;
    mProviders.clear();
    for (auto it = mLibraries.rbegin(); it != mLibraries.rend(); ++it) dlclose(*it);
}

bool ProviderManager::add(Provider* provider) {
    if (provider == nullptr) return false;
    mProviders.push_back(provider);
    return true;
}

bool ProviderManager::loadLibrary(const std::string& path, std::string* error) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        if (error) *error = std::string("cannot load ") + path + ": " + dlerror();
        return false;
    }
    using ConnectFn = bool (*)(ProviderManager*);
    auto connect = reinterpret_cast<ConnectFn>(dlsym(library, "connect"));
    if (connect == nullptr) {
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
