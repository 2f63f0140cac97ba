// The one way the program writes its outputs. Every file is written under a
// temporary name beside its final one and renamed when complete, so an
// interrupted run never leaves a broken file under a final name. A hidden
// record in the folder lists what the runs wrote; the next run removes those
// files first, so two runs never mix.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "HostError.h"

namespace capbokeh {

// Fills the file at the temporary path it is given; throws HostError on failure.
using FileFiller = std::function<void(const std::string& temporaryPath)>;

// Writes path through a temporary file in its folder (for single files outside an
// output folder, e.g. the calibration in a sysroot). Throws HostError naming path.
void WriteAtomically(const std::string& path, const FileFiller& fill);

// A file written over time (a log) under a temporary name until commit().
class PendingFile {
  public:
    PendingFile(std::string temporaryPath, std::function<void()> commit);
    ~PendingFile();  // removes the temporary file unless committed
    PendingFile(PendingFile&&) = default;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    const std::string& temporaryPath() const { return mTemporary; }
    void commit();

  private:
    std::string mTemporary;
    std::function<void()> mCommit;
};

class OutputFolder {
  public:
    // Makes the folder when it is missing. Throws HostError when the folder holds
    // files of the names the program writes that no record accounts for.
    explicit OutputFolder(const std::string& path);

    // Removes the files the record lists and the temporary files of an
    // interrupted run, then starts an empty record.
    void clearPrevious();

    // Keeps what the record lists, for a run that adds to an earlier one's outputs.
    void keepPrevious();

    // name is relative to the folder ("portrait.jpg", "inputs/aux_64x48.nv12").
    void write(const std::string& name, const FileFiller& fill);
    PendingFile begin(const std::string& name);

    const std::string& path() const { return mPath; }
    std::string operator/(const std::string& name) const { return mPath + "/" + name; }
    // Names written so far, in order.
    const std::vector<std::string>& written() const { return mWritten; }

  private:
    void record(const std::string& name);

    std::string mPath;
    std::vector<std::string> mPrevious;  // as the record listed them
    std::vector<std::string> mWritten;
};

// The names a run of the program may write at the top of its output folder.
const std::vector<std::string>& OutputNames();

}  // namespace capbokeh
