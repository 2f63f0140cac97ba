/*
 * Checks the file functions reached through Device->file, and DevFile_DevicePath on its own,
 * against real files in a temporary sysroot. The fixture writes a 60-byte file before a test runs;
 * the test then calls the module with device-style paths and compares the return value, the bytes
 * on disk and the captured log. Messages gather in log_ in call order, so a test with several
 * stages clears it between them. The closing test does without the fixture because it needs the
 * sysroot variable unset.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "device.h"
#include "log_capture.h"
#include "sysroot.h"

using namespace capbokeh_test;

namespace {

const char kDir[] = "/data/vendor/camera";
const std::string kFile = std::string(kDir) + "/file_test.bin";
const std::string kMissing = std::string(kDir) + "/missing.bin";
const std::string kNoFolder = "/no/such/folder/file.bin";

// The letters wrap after Z, so a byte tells its offset modulo 26: index 50 holds 50 % 26 = 24,
// which is Y.
std::string Sixty() {
    std::string text;
    for (int i = 0; i < 60; i++) text.push_back(static_cast<char>('A' + i % 26));
    return text;
}

// The file module keeps no state: no runtime start is needed.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override { sysroot_.write(kFile, Sixty()); }

    TempSysroot sysroot_;
    LogCapture log_;
};

// A size of 0 comes back for an empty file, a missing file and a null path alike, so the log
// message is what separates them.
TEST_F(FileTest, GetSizeTellsMissingEmptyAndFullFilesApart) {
    sysroot_.write(std::string(kDir) + "/empty.bin", "");
    struct Case {
        const char* what;
        const char* path;
        long size;
        std::vector<std::string> messages;
    };
    // The case table keeps only the c_str() pointer, so this string has to outlive the loop.
    const std::string empty = std::string(kDir) + "/empty.bin";
    const Case cases[] = {
        {"full", kFile.c_str(), 60, {}},
        {"empty", empty.c_str(), 0, {}},
        {"missing", kMissing.c_str(), 0, {"open file err"}},
        {"no path", nullptr, 0, {"GetSize file name err"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log_.clear();
        EXPECT_EQ(Device->file->GetSize(c.path), c.size);
        EXPECT_EQ(log_.messages(), c.messages);
    }
}

TEST_F(FileTest, MessagesCarryTheRuntimeTagAtErrorLevel) {
    Device->file->GetSize(kMissing.c_str());
    const LogLine line = log_.find("open file err");
    EXPECT_EQ(line.tag, "BOKEH_CAPTURE");
    // Priority 6 is the error level that the test's name speaks of.
    EXPECT_EQ(line.priority, 6);
    EXPECT_EQ(line.group(), "DRIFT");
}

TEST_F(FileTest, ReadOnceReadsWholeFilesAndReportsShortReads) {
    char buffer[128];
    struct Case {
        const char* what;
        long size;
        long offset;
        long result;
        std::vector<std::string> messages;
    };
    // Offset 50 plus 10 bytes ends exactly at 60, so nothing is logged. Offset 60 is a valid
    // position that yields 0 bytes and a short-read message, while -1 fails with a message of its
    // own.
    const Case cases[] = {
        {"whole file", 60, 0, 60, {}},
        {"more than there is", 100, 0, 60, {"read File size err 60 !=100"}},
        {"from an offset", 10, 50, 10, {}},
        {"past the end", 10, 60, 0, {"read File size err 0 !=10"}},
        {"before the start", 10, -1, 0, {"ReadOnce file err"}},
    };
    const std::string content = Sixty();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log_.clear();
        memset(buffer, 0, sizeof(buffer));
        EXPECT_EQ(Device->file->ReadOnce(kFile.c_str(), buffer, c.size, c.offset), c.result);
        EXPECT_EQ(log_.messages(), c.messages);
        // Besides having nothing to compare, the -1 case must not get here: cast to size_t it
        // becomes a huge position and substr would throw.
        if (c.result > 0) {
            EXPECT_EQ(std::string(buffer, static_cast<size_t>(c.result)),
                      content.substr(static_cast<size_t>(c.offset), static_cast<size_t>(c.result)));
        }
    }
}

TEST_F(FileTest, ReadOnceRefusesMissingArgumentsAndFiles) {
    char buffer[16];
    EXPECT_EQ(Device->file->ReadOnce(nullptr, buffer, 16, 0), 0);
    EXPECT_EQ(Device->file->ReadOnce(kFile.c_str(), nullptr, 16, 0), 0);
    EXPECT_EQ(Device->file->ReadOnce(kMissing.c_str(), buffer, 16, 0), 0);
    // A null path and a null buffer share one message, so the log alone does not say which
    // argument was missing.
    EXPECT_EQ(log_.messages(),
              (std::vector<std::string>{"ReadOnce file name err", "ReadOnce file name err",
                                        "open file err"}));
}

TEST_F(FileTest, WriteOnceCreatesOrTruncatesTheFile) {
    char data[] = "calibration";
    EXPECT_EQ(Device->file->WriteOnce(kFile.c_str(), data, 11, 0), 11);
    EXPECT_EQ(sysroot_.read(kFile), "calibration") << "the 60 bytes before are gone";
    const std::string created = std::string(kDir) + "/created.bin";
    // Writing 4 bytes at offset 3 of a new file leaves a gap of three zero bytes, 7 bytes in
    // total. The explicit length below keeps std::string from stopping at the first zero.
    EXPECT_EQ(Device->file->WriteOnce(created.c_str(), data, 4, 3), 4);
    EXPECT_EQ(sysroot_.read(created), std::string("\0\0\0cali", 7));
    EXPECT_TRUE(log_.messages().empty());
}

TEST_F(FileTest, WriteOnceRefusesMissingArgumentsAndUnopenablePaths) {
    char data[] = "x";
    EXPECT_EQ(Device->file->WriteOnce(nullptr, data, 1, 0), 0);
    EXPECT_EQ(Device->file->WriteOnce(kFile.c_str(), nullptr, 1, 0), 0);
    EXPECT_EQ(Device->file->WriteOnce(kNoFolder.c_str(), data, 1, 0), 0);
    // This path can be opened, so the negative offset is refused under a different message from
    // the unopenable path above.
    EXPECT_EQ(Device->file->WriteOnce(kFile.c_str(), data, 1, -5), 0);
    EXPECT_EQ(log_.messages(),
              (std::vector<std::string>{"WriteOnce file name err", "WriteOnce file name err",
                                        "open file err", "WriteOnce file err"}));
}

TEST_F(FileTest, OpenTruncatesAndTheStreamReadsAndWritesAtOffsets) {
    long id = 0;
    ASSERT_EQ(Device->file->Open(&id, kFile.c_str(), DEV_TRACE("id")), 0);
    ASSERT_NE(id, 0);
    EXPECT_EQ(Device->file->GetSize(kFile.c_str()), 0) << "opening cuts the file";
    char first[] = "first";
    char later[] = "later";
    EXPECT_EQ(Device->file->Write(id, first, 5, 0), 5);
    // The first write ends at byte 5 and this one starts at 8, so bytes 5 to 7 read back as zeros
    // and the file is 8 + 5 = 13 bytes long.
    EXPECT_EQ(Device->file->Write(id, later, 5, 8), 5);
    char back[16] = {};
    EXPECT_EQ(Device->file->Read(id, back, 13, 0), 13);
    EXPECT_EQ(std::string(back, 13), std::string("first\0\0\0later", 13));
    // Only 13 - 10 = 3 bytes are left from offset 10; the call returns that count and logs the
    // shortfall.
    EXPECT_EQ(Device->file->Read(id, back, 10, 10), 3);
    EXPECT_EQ(log_.messages(), std::vector<std::string>{"read File size err 3 !=10"});
    log_.clear();
    EXPECT_EQ(Device->file->Write(id, first, 5, -1), 0);
    EXPECT_EQ(Device->file->Read(id, back, 5, -1), 0);
    EXPECT_EQ(log_.messages(), (std::vector<std::string>{"Write file err", "Read file err"}));
    // Close takes the address of the id so that it can reset it to 0, the value that stands for no
    // open file.
    EXPECT_EQ(Device->file->Close(&id), 0);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(sysroot_.read(kFile), std::string("first\0\0\0later", 13));
}

TEST_F(FileTest, OpenRefusesMissingArgumentsAndUnopenablePaths) {
    // An arbitrary non-zero value, so that any write to the id by a failed open would show.
    long id = 1234;
    EXPECT_EQ(Device->file->Open(nullptr, kFile.c_str(), DEV_TRACE("id")), -1);
    EXPECT_EQ(Device->file->Open(&id, nullptr, DEV_TRACE("id")), -1);
    EXPECT_EQ(Device->file->Open(&id, kNoFolder.c_str(), DEV_TRACE("id")), -1);
    EXPECT_EQ(id, 1234) << "a failed open leaves the id alone";
    EXPECT_EQ(log_.messages(),
              (std::vector<std::string>{"open file err", "open file name err", "open file err"}));
}

TEST_F(FileTest, OperationsOnNoFileAreRefused) {
    char buffer[8] = {};
    long id = 0;
    EXPECT_EQ(Device->file->Read(0, buffer, 8, 0), 0);
    EXPECT_EQ(Device->file->Write(0, buffer, 8, 0), 0);
    // Closing nothing is logged as an error and still returns 0, so callers cannot detect it from
    // the result.
    EXPECT_EQ(Device->file->Close(&id), 0);
    EXPECT_EQ(Device->file->Close(nullptr), 0);
    EXPECT_EQ(log_.messages(), (std::vector<std::string>{"Read file err", "Write file err",
                                                         "close file err", "close file err"}));
}

TEST_F(FileTest, DeleteRemovesFilesAndRefusesMissingOnes) {
    EXPECT_EQ(Device->file->Delete(kFile.c_str()), 0);
    EXPECT_FALSE(sysroot_.exists(kFile));
    EXPECT_TRUE(log_.messages().empty());
    // The results differ by cause: -1 when the file cannot be deleted, -2 when no name is given.
    EXPECT_EQ(Device->file->Delete(kFile.c_str()), -1);
    EXPECT_EQ(Device->file->Delete(nullptr), -2);
    EXPECT_EQ(log_.messages(), (std::vector<std::string>{"del file err", "Delete file name err"}));
}

TEST_F(FileTest, DevicePathsMapIntoTheSysroot) {
    char out[512];
    ASSERT_NE(DevFile_DevicePath("/vendor/etc/camera/x.txt", out, sizeof(out)), nullptr);
    EXPECT_EQ(std::string(out), sysroot_.root() + "/vendor/etc/camera/x.txt");
    ASSERT_NE(DevFile_DevicePath("relative/x.txt", out, sizeof(out)), nullptr);
    EXPECT_EQ(std::string(out), "relative/x.txt") << "only device paths are rooted";
    // The path has 24 characters before any root is added, so 8 bytes cannot hold it; the call
    // returns null instead of a shortened path.
    char small[8];
    EXPECT_EQ(DevFile_DevicePath("/vendor/etc/camera/x.txt", small, sizeof(small)), nullptr);
    EXPECT_EQ(DevFile_DevicePath(nullptr, out, sizeof(out)), nullptr);
}

TEST(FileDevicePathTest, WithoutASysrootPathsStayAsGiven) {
    const char* previous = getenv("CAPBOKEH_SYSROOT");
    // Copied before unsetenv, since the pointer from getenv may no longer be valid once the
    // environment changes.
    const std::string saved = previous != nullptr ? previous : "";
    unsetenv("CAPBOKEH_SYSROOT");
    char out[512];
    ASSERT_NE(DevFile_DevicePath("/vendor/etc/camera/x.txt", out, sizeof(out)), nullptr);
    EXPECT_EQ(std::string(out), "/vendor/etc/camera/x.txt");
    if (previous != nullptr) setenv("CAPBOKEH_SYSROOT", saved.c_str(), 1);
}

}  // namespace
