// Provider registry of the host: a plugin library's connect() adds its
// providers, the host asks them for plugin objects.
#pragma once

#include <string>
#include <vector>

namespace voalgo2 {

class Provider {
public:
    virtual ~Provider();
    virtual unsigned int getVersion() const = 0;
    virtual std::string plumaGetType() const = 0;
};

class ProviderManager {
public:
    ProviderManager() = default;
    ProviderManager(const ProviderManager&) = delete;
    ProviderManager& operator=(const ProviderManager&) = delete;
    // Deletes every provider, then unloads the libraries it loaded.
    ~ProviderManager();

    // Takes ownership of provider; a null provider is refused.
    bool add(Provider* provider);

    // Loads a plugin library and calls its exported connect(this). On
    // failure returns false and says why in *error (when given).
    bool loadLibrary(const std::string& path, std::string* error = nullptr);

    const std::vector<Provider*>& providers() const { return mProviders; }

private:
    std::vector<Provider*> mProviders;
    std::vector<void*> mLibraries;
};

}  // namespace voalgo2
