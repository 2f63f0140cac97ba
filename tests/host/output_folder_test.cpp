// Outputs are written whole or not at all, and a folder holds one run's outputs.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <set>

#include "CaptureDescription.h"
#include "ImageFiles.h"
#include "OutputFolder.h"
#include "host_test_support.h"

using namespace capbokeh;
using capbokeh_test::CaptureFiles;
using capbokeh_test::ProgramResult;
using capbokeh_test::RunCapbokeh;
using capbokeh_test::TempDir;

namespace fs = std::filesystem;

namespace {

// Runs the program, or the folder class directly, against temporary folders and judges the result
// by what is left on disk. Entries and Partials take the folder's contents as sets of relative
// names, and ReadWhole decides whether a finished output can be read back. Write failures are
// forced by launching the program under a file size limit, which either fails the write or kills
// the process. The last two tests drive clearPrevious and write without a process, to pin down the
// record file and the cleanup.
std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
        names.insert(fs::relative(entry.path(), folder).string());
    return names;
}

std::set<std::string> Partials(const std::string& folder) {
    std::set<std::string> partials;
    for (const std::string& name : Entries(folder))
        if (name.find(".capbokeh-partial-") != std::string::npos) partials.insert(name);
    return partials;
}

// Reads an output back whole; throws when it is cut short or broken.
void ReadWhole(const std::string& folder, const std::string& name) {
    const std::string path = folder + "/" + name;
    const std::string extension = fs::path(name).extension().string();
    // These two names must be tested before the extension, because they also end in .png and would
    // otherwise go to the general picture reader.
    if (name == "disparity.png" || name == "truth.png") {
        ReadPng16(path);
    } else if (extension == ".jpg" || extension == ".png") {
        ReadPicture(path);
    } else if (name == "capture.json") {
        ReadCapture(path);
    } else if (name == "summary.txt") {
        const std::string text = capbokeh_test::ReadFile(path);
        // A closing newline is the sign that the text is complete. Names matching no branch pass
        // unchecked, among them directories and the logs.
        if (text.empty() || text.back() != '\n') throw HostError(name + " is cut short");
    }
}

// A limit on the size of any file the program writes, the way a full disk stops it.
std::vector<std::string> FileSizeLimit(size_t bytes, bool killed) {
    std::vector<std::string> launcher;
    // Going past the limit raises SIGXFSZ, which kills a process by default. An ignored signal
    // stays ignored across exec, so with the trap the write fails with "File too large" and the
    // program can report it. The last "sh" fills $0, leaving the real command in "$@".
    if (!killed) launcher = {"/bin/sh", "-c", "trap '' XFSZ; exec \"$@\"", "sh"};
    launcher.insert(launcher.end(), {"/usr/bin/prlimit", "--fsize=" + std::to_string(bytes), "--"});
    return launcher;
}

TEST(OutputFolderTest, ASecondRunLeavesOnlyItsOwnOutputsBesideTheUsersFiles) {
    CaptureFiles files;
    TempDir out;
    capbokeh_test::WriteFile(out / "notes.txt", "mine");
    ProgramResult first = RunCapbokeh(files.runArguments(out.path()));
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_TRUE(fs::exists(out / "aux.jpg"));
    // The leftover of a run killed while writing.
    capbokeh_test::WriteFile(out / ".capbokeh-partial-1-portrait.jpg", "half");

    std::vector<std::string> arguments = files.runArguments(out.path());
    // With one output requested, the aux.jpg of the first run has no successor, so it can only
    // vanish by being cleared.
    arguments.insert(arguments.end(), {"--outputs", "1"});
    ProgramResult second = RunCapbokeh(arguments);
    ASSERT_EQ(second.status, 0) << second.err;
    // Comparing the whole set catches both directions: aux.jpg and the planted partial must be
    // gone, and notes.txt must still be there.
    EXPECT_EQ(Entries(out.path()),
              (std::set<std::string>{".capbokeh-outputs", "capture.json", "input.jpg",
                                     "notes.txt", "offline.log", "portrait.jpg", "run.log",
                                     "summary.txt"}));
    EXPECT_EQ(capbokeh_test::ReadFile(out / "notes.txt"), "mine");
}

TEST(OutputFolderTest, OutputsNoRecordAccountsForAreRefusedAndKept) {
    const std::vector<std::vector<std::string>> cases = {
        {"portrait.jpg"}, {"depth.png", "truth.png"}, {"report.html"}};
    for (const std::vector<std::string>& names : cases) {
        CaptureFiles files;
        TempDir out;
        std::string listed;
        for (const std::string& name : names) {
            capbokeh_test::WriteFile(out / name, "not from a run");
            // Builds the list as the message prints it: the second case gives "depth.png,
            // truth.png".
            listed += (listed.empty() ? "" : ", ") + name;
        }
        ProgramResult r = RunCapbokeh(files.runArguments(out.path()));
        EXPECT_EQ(r.status, 1) << listed;
        EXPECT_EQ(r.err, "capbokeh: the output folder " + out.path() + " holds " + listed +
                             " that no earlier run recorded writing; move them away or choose "
                             "another folder\n");
        for (const std::string& name : names)
            EXPECT_EQ(capbokeh_test::ReadFile(out / name), "not from a run") << name;
        // The run would have written input.jpg, so its absence shows that the refusal came before
        // that output.
        EXPECT_FALSE(fs::exists(out / "input.jpg")) << listed;
    }
}

// Limits that stop the demo at different files: the calibration in its sysroot,
// the saved input frames, the first picture.
struct Stop {
    // In bytes, and applied to each file by itself, not to the folder's total.
    size_t limit;
    bool saveInputs;
};
const Stop kStops[] = {{600, false}, {12000, true}, {12000, false}};

std::vector<std::string> DemoArguments(const std::string& out, bool saveInputs) {
    std::vector<std::string> arguments = {"demo", "--quiet", "--plugin", FAKE_PLUGIN,
                                          "--out", out,       "--size",   "320x240"};
    if (saveInputs) arguments.push_back("--save-inputs");
    return arguments;
}

TEST(OutputFolderTest, AWriteErrorEndsTheRunWithOneLineAndNoBrokenFile) {
    for (const auto& [limit, saveInputs] : kStops) {
        TempDir out;
        ProgramResult r =
            RunCapbokeh(DemoArguments(out.path(), saveInputs), {}, FileSizeLimit(limit, false));
        EXPECT_EQ(r.status, 1) << limit << r.err;
        const std::string prefix = "capbokeh: cannot write " + out.path() + "/";
        // Searching backwards from position 0 can match only there, so this is a starts-with test.
        EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << limit << ": " << r.err;
        // The search begins after the prefix to skip the colon in "capbokeh: ". From "cannot write
        // <folder>/input.jpg: File too large" it keeps ": File too large" and the newline;
        // comparing to the end of the text also rules out a second line.
        EXPECT_EQ(r.err.substr(r.err.find(": ", prefix.size())), ": File too large\n")
            << limit << ": " << r.err;
        EXPECT_EQ(r.out.find("capbokeh: done"), std::string::npos) << limit;
        EXPECT_EQ(Partials(out.path()), std::set<std::string>()) << limit;
        for (const std::string& name : Entries(out.path()))
            EXPECT_NO_THROW(ReadWhole(out.path(), name)) << limit << " " << name;
    }
}

TEST(OutputFolderTest, ARunKilledWhileWritingLeavesNoPartFileUnderAFinalName) {
    for (const auto& [limit, saveInputs] : kStops) {
        TempDir out;
        const std::vector<std::string> arguments = DemoArguments(out.path(), saveInputs);
        ProgramResult killed = RunCapbokeh(arguments, {}, FileSizeLimit(limit, true));
        ASSERT_EQ(killed.signal, SIGXFSZ) << limit << killed.err;
        const std::set<std::string> partials = Partials(out.path());
        for (const std::string& name : Entries(out.path())) {
            // A killed process cannot clean up, so partial files are allowed here; only files
            // under final names must be whole.
            if (partials.count(name) != 0) continue;
            EXPECT_NO_THROW(ReadWhole(out.path(), name)) << limit << " " << name;
        }

        // The next run accounts for the interrupted one and clears its leftovers.
        ProgramResult again = RunCapbokeh(arguments);
        ASSERT_EQ(again.status, 0) << limit << again.err;
        EXPECT_EQ(Partials(out.path()), std::set<std::string>()) << limit;
        EXPECT_TRUE(fs::exists(out / "portrait.jpg")) << limit;
    }
}

TEST(OutputFolderTest, AFailedFillLeavesNothingAndNamesTheFinalFile) {
    TempDir dir;
    OutputFolder folder(dir.path());
    folder.clearPrevious();
    try {
        // The callback receives the temporary path, leaves half a file there and throws an error
        // naming that path. The caller must see the same error with the final name in its place.
        folder.write("summary.txt", [](const std::string& temporary) {
            capbokeh_test::WriteFile(temporary, "half");
            throw HostError("cannot write " + temporary + ": No space left on device");
        });
        FAIL() << "the failure was not passed on";
    } catch (const HostError& error) {
        EXPECT_STREQ(error.what(),
                     ("cannot write " + dir.path() + "/summary.txt: No space left on device")
                         .c_str());
    }
    // The half-written temporary is removed, and the record is all that stays.
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{".capbokeh-outputs"});
}

TEST(OutputFolderTest, ARecordNeverRemovesFilesOutsideItsFolder) {
    TempDir dir;
    // The folder sits one level down so that ../victim.txt, taken from inside it, reaches a real
    // file that the test owns.
    const std::string folder = dir / "out";
    fs::create_directories(folder);
    capbokeh_test::WriteFile(dir / "victim.txt", "keep");
    capbokeh_test::WriteFile(folder + "/summary.txt", "old");
    // One legitimate name, then the same outside file twice: once by a relative path and once by
    // an absolute one. Only the first line may lead to a removal.
    capbokeh_test::WriteFile(folder + "/.capbokeh-outputs",
                             "summary.txt\n../victim.txt\n" + dir / "victim.txt" + "\n");
    OutputFolder output(folder);
    output.clearPrevious();
    EXPECT_EQ(capbokeh_test::ReadFile(dir / "victim.txt"), "keep");
    EXPECT_FALSE(fs::exists(folder + "/summary.txt"));
}

}  // namespace
