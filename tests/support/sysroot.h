// A temporary folder that device paths are mapped into (CAPBOKEH_SYSROOT)
// for the life of the object.
#pragma once

#include <string>

namespace capbokeh_test {

class TempSysroot {
public:
    TempSysroot();
    ~TempSysroot();
    TempSysroot(const TempSysroot&) = delete;
    TempSysroot& operator=(const TempSysroot&) = delete;

    const std::string& root() const { return mRoot; }
    // Where the device path lands on this machine.
    std::string path(const std::string& devicePath) const;
    // Writes a file at a device path, creating its folders.
    void write(const std::string& devicePath, const std::string& content) const;
    std::string read(const std::string& devicePath) const;
    bool exists(const std::string& devicePath) const;

private:
    std::string mRoot;
    std::string mPrevious;
    bool mHadPrevious = false;
};

}  // namespace capbokeh_test
