/*
 * Writes a run's files so that a half-written one does not appear under its final name, and keeps
 * a record of the names it wrote. Content goes to a temporary file, is flushed to disk, then
 * renamed into place; write() does this in one go, while begin() returns a PendingFile whose
 * commit() does the last steps. The constructor loads the earlier record into mPrevious and
 * refuses known output names missing from it. clearPrevious() or keepPrevious() then sets the
 * starting mWritten, which record() extends and saves before a file is published.
 */
#include "OutputFolder.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

namespace capbokeh {

namespace fs = std::filesystem;

namespace {

const char kRecordName[] = ".capbokeh-outputs";
const char kPartialPrefix[] = ".capbokeh-partial-";

// The temporary sits beside the final file, because rename cannot cross file systems, and the
// process id keeps two runs apart: process 42 writes depth.png as .capbokeh-partial-42-depth.png.
std::string PartialPath(const fs::path& final) {
    return (final.parent_path() /
            (kPartialPrefix + std::to_string(getpid()) + "-" + final.filename().string()))
        .string();
}

// The message of a failed fill names the final file, not the temporary one.
HostError Renamed(const std::string& message, const std::string& temporary,
                  const std::string& final) {
    std::string text = message;
    for (size_t at; (at = text.find(temporary)) != std::string::npos;)
        text.replace(at, temporary.size(), final);
    return HostError(text);
}

// Flushes the file to the disk, so that the rename never publishes a file the
// system has not stored.
void Sync(const std::string& temporary, const std::string& final) {
    int fd = open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw HostError("cannot write " + final + ": " + strerror(errno));
    const int synced = fsync(fd);
    // close() may change errno, so the reason for a failed fsync is saved first.
    const int error = errno;
    close(fd);
    if (synced != 0) throw HostError("cannot write " + final + ": " + strerror(error));
}

void Publish(const std::string& temporary, const std::string& final) {
    if (::rename(temporary.c_str(), final.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        throw HostError("cannot write " + final + ": " + strerror(error));
    }
}

void FillAndPublish(const std::string& temporary, const std::string& final,
                    const FileFiller& fill) {
    // A leftover of the same name, from an earlier process with the same id, must not mix with the
    // new content.
    unlink(temporary.c_str());
    try {
        fill(temporary);
        Sync(temporary, final);
    } catch (const HostError& error) {
        unlink(temporary.c_str());
        throw Renamed(error.what(), temporary, final);
    }
    Publish(temporary, final);
}

// A record entry names a file inside the folder; anything else is not ours to touch.
bool Inside(const std::string& name) {
    // Refuses /x and a/../b but lets mask.png and sub/mask.png through. Record lines and the names
    // given to write() and begin() take this test.
    if (name.empty() || name[0] == '/') return false;
    for (const fs::path& part : fs::path(name))
        if (part == ".." || part == ".") return false;
    return true;
}

void WriteLines(const std::string& path, const std::vector<std::string>& lines) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines) out << line << '\n';
    out.flush();
    if (!out) throw HostError("cannot write " + path + ": " + strerror(errno));
}

void RemovePartials(const fs::path& folder) {
    std::error_code error;
    // Matches the prefix whatever the process id, which clears up after interrupted runs. A folder
    // that cannot be opened yields no entries.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
        if (entry.path().filename().string().rfind(kPartialPrefix, 0) == 0)
            fs::remove(entry.path(), error);
}

}  // namespace

void WriteAtomically(const std::string& path, const FileFiller& fill) {
    FillAndPublish(PartialPath(path), path, fill);
}

PendingFile::PendingFile(std::string temporaryPath, std::function<void()> commit)
    : mTemporary(std::move(temporaryPath)), mCommit(std::move(commit)) {}

PendingFile::~PendingFile() {
    if (!mTemporary.empty()) unlink(mTemporary.c_str());
}

void PendingFile::commit() {
    mCommit();
    // Reached when mCommit did not throw. Until then the destructor still unlinks the temporary,
    // so an abandoned or failed file does not leave one behind.
    mTemporary.clear();
}

const std::vector<std::string>& OutputNames() {
    static const std::vector<std::string> names = {
        "input.jpg",   "portrait.jpg", "aux.jpg",       "depth.png",   "disparity.png",
        "truth.png",   "truth_hdr.png", "ideal.jpg",    "mask.png",    "summary.txt",
        "offline.log", "capture.json", "report.html", "run.log"};
    return names;
}

OutputFolder::OutputFolder(const std::string& path) : mPath(fs::absolute(path).string()) {
    std::error_code error;
    if (fs::exists(mPath, error) && !fs::is_directory(mPath, error))
        throw HostError("cannot make the output folder " + mPath +
                        ": a file of that name is in the way");
    fs::create_directories(mPath, error);
    if (error || !fs::is_directory(mPath))
        throw HostError("cannot make the output folder " + mPath + ": " +
                        (error ? error.message() : "it is not a folder"));

    std::ifstream in(*this / kRecordName);
    for (std::string line; std::getline(in, line);)
        if (Inside(line)) mPrevious.push_back(line);
    std::string unknown;
    for (const std::string& name : OutputNames()) {
        const bool recorded =
            std::find(mPrevious.begin(), mPrevious.end(), name) != mPrevious.end();
        if (!recorded && fs::exists(*this / name, error)) unknown += (unknown.empty() ? "" : ", ") + name;
    }
    if (!unknown.empty())
        throw HostError("the output folder " + mPath + " holds " + unknown +
                        " that no earlier run recorded writing; move them away or choose "
                        "another folder");
}

void OutputFolder::clearPrevious() {
    std::set<fs::path> folders = {fs::path(mPath)};
    std::error_code error;
    for (const std::string& name : mPrevious) {
        const fs::path file = *this / name;
        folders.insert(file.parent_path());
        // symlink_status looks at the entry itself, so a symbolic link under a recorded name is
        // neither followed nor removed.
        if (fs::is_regular_file(fs::symlink_status(file, error))) fs::remove(file, error);
    }
    // Partials go before the empty-folder check below, because a leftover one would keep its
    // folder from being removed.
    for (const fs::path& folder : folders) RemovePartials(folder);
    // Subfolders of our own that are now empty go too.
    for (const fs::path& folder : folders)
        if (folder != fs::path(mPath) && fs::is_empty(folder, error)) fs::remove(folder, error);
    mPrevious.clear();
    mWritten.clear();
    // The record is emptied last: if the run stops earlier, the old names are still listed next
    // time.
    WriteAtomically(*this / kRecordName, [](const std::string& temporary) {
        WriteLines(temporary, {});
    });
}

void OutputFolder::keepPrevious() {
    // record() saves mWritten alone, so without this copy the first new file would drop the
    // earlier names from the record, and the next run would refuse the folder over them.
    mWritten = mPrevious;
}

void OutputFolder::record(const std::string& name) {
    if (std::find(mWritten.begin(), mWritten.end(), name) == mWritten.end())
        mWritten.push_back(name);
    // Recorded before the file appears, so that an interrupted run is still accounted for.
    const std::vector<std::string> lines = mWritten;
    WriteAtomically(*this / kRecordName,
                    [&](const std::string& temporary) { WriteLines(temporary, lines); });
}

void OutputFolder::write(const std::string& name, const FileFiller& fill) {
    if (!Inside(name)) throw HostError("not an output name: " + name);
    const fs::path final = *this / name;
    std::error_code error;
    fs::create_directories(final.parent_path(), error);
    if (error)
        throw HostError("cannot make the folder " + final.parent_path().string() + ": " +
                        error.message());
    const std::string temporary = PartialPath(final);
    // If fill fails after this, the record may name a file that does not exist, which
    // clearPrevious() passes over.
    record(name);
    FillAndPublish(temporary, final.string(), fill);
}

PendingFile OutputFolder::begin(const std::string& name) {
    if (!Inside(name)) throw HostError("not an output name: " + name);
    const std::string final = *this / name;
    const std::string temporary = PartialPath(final);
    unlink(temporary.c_str());
    // The lambda holds this, so the folder object must still be alive and in place at commit. The
    // name is recorded on commit and not before, so an abandoned file leaves the record unchanged.
    return PendingFile(temporary, [this, name, temporary, final] {
        record(name);
        Sync(temporary, final);
        Publish(temporary, final);
    });
}

}  // namespace capbokeh
