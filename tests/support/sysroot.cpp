/*
 * Creates a unique temporary folder, points CAPBOKEH_SYSROOT at it, and on destruction restores
 * the variable and deletes the folder.
 */
#include "sysroot.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace capbokeh_test {

TempSysroot::TempSysroot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "capbokeh-sysroot-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // mkdtemp has replaced the X characters in place, so pattern now holds the real folder name.
    mRoot = pattern;
    if (const char* previous = getenv("CAPBOKEH_SYSROOT")) {
        mPrevious = previous;
        // Kept apart from the value so that a variable set to an empty string is restored as such,
        // not unset.
        mHadPrevious = true;
    }
    setenv("CAPBOKEH_SYSROOT", mRoot.c_str(), 1);
}

TempSysroot::~TempSysroot() {
    if (mHadPrevious) {
        setenv("CAPBOKEH_SYSROOT", mPrevious.c_str(), 1);
    } else {
        unsetenv("CAPBOKEH_SYSROOT");
    }
    std::error_code ignored;
    std::filesystem::remove_all(mRoot, ignored);
}

// Plain joining needs a leading slash in devicePath: "/tmp/r" and "/data/x" give "/tmp/r/data/x".
std::string TempSysroot::path(const std::string& devicePath) const { return mRoot + devicePath; }

void TempSysroot::write(const std::string& devicePath, const std::string& content) const {
    std::filesystem::path target = path(devicePath);
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + target.string());
}

std::string TempSysroot::read(const std::string& devicePath) const {
    // A file that can't be opened reads as an empty string; exists() tells it from an empty file.
    std::ifstream in(path(devicePath), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

bool TempSysroot::exists(const std::string& devicePath) const {
    return std::filesystem::exists(path(devicePath));
}

}  // namespace capbokeh_test
