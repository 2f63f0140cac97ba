/*
 * Drives the library pool behind Device->libPool and judges it by return values, by what the
 * dynamic loader still holds, and by the exact lines logged. The fixtures put links to built test
 * libraries under device paths in a temporary sysroot, so a test opens a device path and then asks
 * the loader about the built file. Loader state belongs to the whole process, so an open left
 * without its close would disturb later checks on the same library. The tests without a fixture
 * cover the stopped runtime, a stop with libraries still open, and the sample plugin's Entry
 * function.
 */
#include <android/log.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dev_entry.h"
#include "device.h"
#include "log_capture.h"
#include "runtime_fixture.h"
#include "sysroot.h"
#include "test_lib_record.h"

using namespace capbokeh_test;
namespace fs = std::filesystem;

namespace {

// Set by the build, and used both as the target of the sysroot links and as the path for loader
// queries.
const char kBuiltDir[] = CAPBOKEH_LIBPOOL_TEST_DIR;
const char kDeviceRoot[] = "/vendor/lib64/libpool";
// Whole report lines are compared for equality, so these two must match the pool's text to the
// last dash.
const char kReportStart[] = "[------------------------LIB OPEN REPORT START-----------------]";
const char kReportEnd[] = "[------------------------LIB OPEN REPORT END-------------------]";

std::string Built(const std::string& directory, const std::string& file) {
    return std::string(kBuiltDir) + "/" + directory + "/" + file;
}

// The result is a path as the pool expects it. File system calls in the tests have to pass it
// through the sysroot's path() first.
std::string DeviceDir(const std::string& directory) {
    return std::string(kDeviceRoot) + "/" + directory;
}

// Whether the loader holds the library at path, without loading it.
bool IsLoaded(const std::string& path) {
    // RTLD_NOLOAD gives a handle only for a library already in memory. The loader recognises a
    // library by its file rather than its name, so the built path also finds one that was opened
    // through a sysroot link.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    // A successful probe adds a reference of its own. Without this dlclose the library could not
    // be unloaded any more, and later IsLoaded checks would stay true.
    dlclose(handle);
    return true;
}

// Returns the handle after giving its reference back, so it serves only as a value to compare with
// the report, and only while the pool keeps the library open. Null means not loaded.
void* HandleOf(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle;
}

// The name a test library's Entry reports.
std::string EntryName(DevLibPool_Entry entry) {
    // The record starts zeroed, and the return builds a std::string, so the name outlives both the
    // record and a later unload of the library.
    TestLibRecord record{};
    entry(&record);
    return record.name;
}

// A set, because the order in which a directory is read is not fixed. Equal names would collapse
// here, so a test that cares about duplicates has to compare the size with list.count.
std::set<std::string> Names(const __DevLibPool_List& list) {
    std::set<std::string> names;
    for (int32_t i = 0; i < list.count; i++) names.insert(list.names[i]);
    return names;
}

// The attribute lets the compiler check the arguments against the format. It sits on a separate
// declaration because GCC does not accept it in this position on a definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    // vsnprintf cuts longer text to 1023 characters and a terminator, so an expected line has to
    // stay below that.
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

std::string NoLibFound(const std::string& directory) {
    return "LibPool No lib found =" + directory;
}

// The built test folders appear under device paths in the sysroot.
class LibPoolTest : public RuntimeTest {
  protected:
    // Links whole directories instead of copying them, so a library under the device path and the
    // one under Built() are the same file. IsLoaded(Built(...)) depends on that. The root has to
    // be created first, since making a link does not create its parent directories.
    void PrepareSysroot(TempSysroot& sysroot) override {
        fs::create_directories(sysroot.path(kDeviceRoot));
        for (const char* directory : {"scan", "noentry", "other"}) {
            fs::create_directory_symlink(std::string(kBuiltDir) + "/" + directory,
                                         sysroot.path(DeviceDir(directory)));
        }
    }

    // A device directory holding links named names to one built library.
    void LinkDirectory(const std::string& directory, const std::vector<std::string>& names,
                       const std::string& target) {
        // However many links there are, the loader sees one library and counts one reference per
        // load. Its Entry reports the name compiled into the target, not the link's name. The
        // names must differ from each other, because create_symlink throws when the link already
        // exists.
        fs::create_directories(sysroot_->path(directory));
        for (const std::string& name : names) {
            fs::create_symlink(target, sysroot_->path(directory + "/" + name));
        }
    }

    // DEV_TRACE fills the trailing trace arguments. The report test, which checks the file and
    // line marks, calls the pool directly with values of its own.
    long OpenDir(const std::string& directory, __DevLibPool_List* list) {
        return Device->libPool->OpenDir(directory.c_str(), list, DEV_TRACE("list"));
    }

    long Open(const std::string& directory, const std::string& library, DevLibPool_Entry* entry) {
        return Device->libPool->Open(directory.c_str(), library.c_str(), entry, DEV_TRACE("entry"));
    }

    // Captures only the report, through a capture of its own, and lowers the log level to info for
    // the duration, since the default level drops info lines. EXPECT is used because a gtest
    // ASSERT cannot stand in a function that returns a value.
    std::vector<std::string> Report() {
        LogCapture capture;
        LogLevelScope info(DEV_LOG_INFO);
        EXPECT_EQ(Device->libPool->Report(), 0);
        return capture.messages();
    }

    // Counts lines, not hits within a line. An open directory also prints one "[---OPEN LIB " line
    // per library it holds, so counting that text gives the number of single opens only while no
    // directory is open.
    size_t ReportLinesContaining(const std::string& part) {
        size_t n = 0;
        for (const std::string& line : Report()) n += line.find(part) != std::string::npos ? 1 : 0;
        return n;
    }

    // A fresh list full of garbage, so a test sees what the pool wrote.
    static std::unique_ptr<__DevLibPool_List> DirtyList() {
        auto list = std::make_unique<__DevLibPool_List>();
        // If the pool left count unwritten it would read as 0x5A5A5A5A, that is 1515870810, so a
        // stale field cannot pass for a plausible value.
        memset(list.get(), 0x5A, sizeof(*list));
        return list;
    }
};

// com.a.b.so has four parts and com.a.b.c.so five, so both are taken. com.a.so has three and
// com.a.b.c.d.so six, and lib.a.b.so does not start with com, so these are left out and must not
// be in memory after the scan. The close then has to unload both libraries that were taken.
TEST_F(LibPoolTest, DirectoryScanTakesComNamesOfFourOrFiveParts) {
    auto list = DirtyList();
    ASSERT_EQ(OpenDir(DeviceDir("scan"), list.get()), 0);
    EXPECT_EQ(Names(*list), (std::set<std::string>{"com.a.b.so", "com.a.b.c.so"}));
    for (int32_t i = 0; i < list->count; i++) {
        // Calls each entry and compares the name it reports with the name at the same index, which
        // catches two arrays filled out of step.
        EXPECT_EQ(EntryName(list->entries[i]), list->names[i]) << "entries follow names";
    }
    for (const char* skipped : {"lib.a.b.so", "com.a.so", "com.a.b.c.d.so"}) {
        EXPECT_FALSE(IsLoaded(Built("scan", skipped))) << skipped;
    }
    EXPECT_EQ(Device->libPool->CloseDir(DeviceDir("scan").c_str()), 0);
    EXPECT_FALSE(IsLoaded(Built("scan", "com.a.b.so")));
    EXPECT_FALSE(IsLoaded(Built("scan", "com.a.b.c.so")));
}

// Checks the name rule alone. Splitting com..a.b.so gives com, a, b, so once the empty part is
// dropped, which makes four parts, so it is taken; a leading or trailing dot vanishes the same
// way. com.a.b.so.1 has five parts but ends in 1, and Com.a.b.so fails because case counts.
TEST_F(LibPoolTest, ScanPatternSplitsAtDotsAndDropsEmptyParts) {
    struct Case {
        const char* name;
        bool taken;
    };
    const Case cases[] = {
        {"com.a.b.so", true},      {"com.a.b.c.so", true}, {"com..a.b.so", true},
        {".com.a.b.so", true},     {"com.a.b.so.", true},  {"com.a.so", false},
        {"com.a.b.c.d.so", false}, {"lib.a.b.so", false},  {"com.a.b.so.1", false},
        {"com.a.b.sox", false},    {"Com.a.b.so", false},  {"com.a.b", false},
        {"com.a.b.c.d", false},    {"com.so", false},
    };
    std::vector<std::string> names;
    std::set<std::string> expected;
    for (const Case& c : cases) {
        names.push_back(c.name);
        if (c.taken) expected.insert(c.name);
    }
    const std::string directory = DeviceDir("names");
    // All names lead to the same good library, so a name can be refused only for its spelling and
    // not for what the file contains.
    LinkDirectory(directory, names, Built("scan", "com.a.b.so"));

    auto list = DirtyList();
    ASSERT_EQ(OpenDir(directory, list.get()), 0);
    EXPECT_EQ(Names(*list), expected);
    for (int32_t i = 0; i < list->count; i++) EXPECT_EQ(EntryName(list->entries[i]), "com.a.b.so");
    EXPECT_EQ(Device->libPool->CloseDir(directory.c_str()), 0);
    // Five of the names are taken, so the loader counts five references to one library. A single
    // missed dlclose would leave it in memory.
    EXPECT_FALSE(IsLoaded(Built("scan", "com.a.b.so"))) << "one unload per load";
}

// Shows that directory opens are counted: two opens make one registry entry, the first close only
// lowers the count, and the second one unloads.
TEST_F(LibPoolTest, OpenTwiceLoadsOnceAndTheSecondCloseUnloads) {
    auto first = DirtyList();
    auto second = DirtyList();
    const std::string scan = DeviceDir("scan");
    ASSERT_EQ(OpenDir(scan, first.get()), 0);
    ASSERT_EQ(OpenDir(scan, second.get()), 0);
    // memcmp covers unused slots and padding too. Both lists start with the same fill pattern, so
    // bytes the pool does not write compare equal as well.
    EXPECT_EQ(memcmp(first.get(), second.get(), sizeof(__DevLibPool_List)), 0)
        << "the second open gets a copy of the same list";
    EXPECT_EQ(ReportLinesContaining("[---OPEN DIR "), 1u);

    EXPECT_EQ(Device->libPool->CloseDir(scan.c_str()), 0);
    EXPECT_TRUE(IsLoaded(Built("scan", "com.a.b.so")));
    EXPECT_TRUE(IsLoaded(Built("scan", "com.a.b.c.so")));
    // Calling through the first list is valid here because the second open still keeps the
    // libraries in memory.
    EXPECT_EQ(EntryName(first->entries[0]), first->names[0]) << "still callable";

    EXPECT_EQ(Device->libPool->CloseDir(scan.c_str()), 0);
    EXPECT_FALSE(IsLoaded(Built("scan", "com.a.b.so")));
    EXPECT_FALSE(IsLoaded(Built("scan", "com.a.b.c.so")));
    EXPECT_EQ(ReportLinesContaining("[---OPEN DIR "), 0u);
}

// A directory whose libraries all lack an entry and a directory that does not exist get the same
// answer: -1 and one warning naming the directory.
TEST_F(LibPoolTest, DirectoryWithoutUsableLibrariesIsRefused) {
    auto list = std::make_unique<__DevLibPool_List>();
    for (const char* name : {"noentry", "missing"}) {
        const std::string directory = DeviceDir(name);
        // The whole message list is compared below, so lines from the previous round have to go
        // first.
        log_->clear();
        EXPECT_EQ(OpenDir(directory, list.get()), -1) << name;
        EXPECT_EQ(log_->messages(), std::vector<std::string>{NoLibFound(directory)}) << name;
        EXPECT_EQ(log_->find(NoLibFound(directory)).priority, ANDROID_LOG_WARN) << name;
    }
    EXPECT_EQ(ReportLinesContaining("[---OPEN DIR "), 0u) << "no registry entry";
    // Both names fit the scan pattern, so the refusal comes from the missing entry, and whatever
    // was loaded to find that out must be released again.
    EXPECT_FALSE(IsLoaded(Built("noentry", "com.n.o.so")));
    EXPECT_FALSE(IsLoaded(Built("noentry", "com.n.o.p.so")));
}

// One library without an entry does not spoil its directory: it is dropped and unloaded, while its
// neighbour is listed.
TEST_F(LibPoolTest, LibraryWithoutEntryIsLeftOutOfItsDirectory) {
    auto list = DirtyList();
    ASSERT_EQ(OpenDir(DeviceDir("other"), list.get()), 0);
    EXPECT_EQ(Names(*list), std::set<std::string>{"com.b.b.so"});
    EXPECT_FALSE(IsLoaded(Built("other", "com.b.x.so")));
    EXPECT_EQ(Device->libPool->CloseDir(DeviceDir("other").c_str()), 0);
}

// Single opens are matched by directory alone. Opening com.a.b.c.so after com.a.b.so gives back
// the first entry, loads nothing new and raises the count from 1 to 2.
TEST_F(LibPoolTest, OpenOfSecondLibraryOfTheDirectoryReturnsTheFirstEntry) {
    const std::string scan = DeviceDir("scan");
    DevLibPool_Entry first = nullptr;
    DevLibPool_Entry second = nullptr;
    ASSERT_EQ(Open(scan, "com.a.b.so", &first), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(EntryName(first), "com.a.b.so");
    ASSERT_EQ(Open(scan, "com.a.b.c.so", &second), 0);
    EXPECT_EQ(second, first);
    EXPECT_FALSE(IsLoaded(Built("scan", "com.a.b.c.so")));
    EXPECT_EQ(ReportLinesContaining("[---OPEN LIB "), 1u);

    // Closing under the second name lowers the shared count from 2 to 1, so com.a.b.so stays
    // loaded. The close under the first name takes it to 0 and unloads.
    EXPECT_EQ(Device->libPool->Close(scan.c_str(), "com.a.b.c.so"), 0);
    EXPECT_TRUE(IsLoaded(Built("scan", "com.a.b.so"))) << "the open count was raised";
    EXPECT_EQ(Device->libPool->Close(scan.c_str(), "com.a.b.so"), 0);
    EXPECT_FALSE(IsLoaded(Built("scan", "com.a.b.so")));
}

// A library without an entry and a file that is not there are refused alike. The warning names the
// directory, not the library.
TEST_F(LibPoolTest, OpenOfLibraryWithoutEntryIsRefused) {
    const std::string directory = DeviceDir("noentry");
    for (const char* library : {"com.n.o.so", "missing.so"}) {
        DevLibPool_Entry entry = nullptr;
        log_->clear();
        EXPECT_EQ(Open(directory, library, &entry), -1) << library;
        EXPECT_EQ(log_->messages(), std::vector<std::string>{NoLibFound(directory)}) << library;
    }
    EXPECT_FALSE(IsLoaded(Built("noentry", "com.n.o.so")));
    EXPECT_EQ(ReportLinesContaining("[---OPEN LIB "), 0u);
}

TEST_F(LibPoolTest, ClosingWhatWasNeverOpenedReturnsZeroSilently) {
    // At the verbose level even the lowest log line would be captured, so an empty capture means
    // that nothing was logged at all.
    LogLevelScope verbose(DEV_LOG_VERBOSE);
    const std::string scan = DeviceDir("scan");
    EXPECT_EQ(Device->libPool->CloseDir(scan.c_str()), 0);
    EXPECT_EQ(Device->libPool->Close(scan.c_str(), "com.a.b.so"), 0);
    EXPECT_TRUE(log_->messages().empty());
}

// Reuses one list and one freed registry place for two directories. The first fills two slots and
// the second only one, so slot 1 must come back empty instead of still holding a name and entry
// from scan.
TEST_F(LibPoolTest, DirectoryAThenBListsOnlyB) {
    auto list = DirtyList();
    ASSERT_EQ(OpenDir(DeviceDir("scan"), list.get()), 0);
    ASSERT_EQ(list->count, 2);
    EXPECT_EQ(Device->libPool->CloseDir(DeviceDir("scan").c_str()), 0);

    ASSERT_EQ(OpenDir(DeviceDir("other"), list.get()), 0);
    ASSERT_EQ(list->count, 1);
    EXPECT_STREQ(list->names[0], "com.b.b.so");
    EXPECT_EQ(EntryName(list->entries[0]), "com.b.b.so");
    EXPECT_STREQ(list->names[1], "") << "nothing of A left in the entry";
    EXPECT_EQ(list->entries[1], nullptr);
    EXPECT_EQ(Device->libPool->CloseDir(DeviceDir("other").c_str()), 0);
}

// With scan opened first and other second, closing scan has to move other up, which the report
// shows as [1/1] in place of [2/2].
TEST_F(LibPoolTest, RemovalClosesTheGap) {
    auto list = std::make_unique<__DevLibPool_List>();
    for (const char* directory : {"scan", "other"})
        ASSERT_EQ(OpenDir(DeviceDir(directory), list.get()), 0);
    EXPECT_EQ(Device->libPool->CloseDir(DeviceDir("scan").c_str()), 0);
    std::vector<std::string> report = Report();
    EXPECT_EQ(std::count(report.begin(), report.end(),
                         "[---OPEN DIR [1/1][" + DeviceDir("other") + "]--------------]"),
              1);
    // The moved entry is still found by its path.
    EXPECT_EQ(Device->libPool->CloseDir(DeviceDir("other").c_str()), 0);
    // Shows that the moved entry took its library handles along: a move of the path alone would
    // leave the library loaded.
    EXPECT_FALSE(IsLoaded(Built("other", "com.b.b.so")));
}

// Compares the complete report, so the order counts too: open directories with their libraries
// come first, then the libraries opened singly, each group under the mark of its caller.
TEST_F(LibPoolTest, ReportShowsEveryOpenDirectoryAndLibrary) {
    auto list = std::make_unique<__DevLibPool_List>();
    DevLibPool_Entry entry = nullptr;
    const std::string scan = DeviceDir("scan");
    const std::string other = DeviceDir("other");
    // The trace arguments are written out by hand to give known marks. The report keeps only the
    // last part of the path, so /src/deep/caller.cpp appears as caller.cpp.
    ASSERT_EQ(Device->libPool->OpenDir(scan.c_str(), list.get(), "/src/deep/caller.cpp", 42, 1, 2,
                                       "list"),
              0);
    ASSERT_EQ(
        Device->libPool->Open(other.c_str(), "com.b.b.so", &entry, "opener.cpp", 7, 1, 2, "entry"),
        0);
    // The expected lines below have "/2" written into them, so any other count has to stop the
    // test here.
    ASSERT_EQ(list->count, 2);

    std::vector<std::string> expected = {
        kReportStart,
        "[---APPLY MARK FILE[caller.cpp][42]--------------]",
        "[---OPEN DIR [1/1][" + scan + "]--------------]",
    };
    // Builds the lines from the list itself, because the order in which the scan met the two files
    // is not fixed.
    for (int32_t j = 0; j < list->count; j++) {
        // Lines under a directory print the handle with %x, which keeps its low 32 bits:
        // 0x7a12345678 appears as 12345678. The cast repeats that cut.
        expected.push_back(Format("[---OPEN LIB [%d/2][%s]ENTRY[%p]FD[%x]---]", j + 1,
                                  list->names[j], reinterpret_cast<void*>(list->entries[j]),
                                  static_cast<unsigned int>(reinterpret_cast<uintptr_t>(
                                      HandleOf(Built("scan", list->names[j]))))));
    }
    expected.push_back("[---APPLY MARK FILE[opener.cpp][7]--------------]");
    // A singly opened library is shown with its directory in the line and its handle in full with
    // %p, unlike the lines under a directory.
    expected.push_back(Format("[---OPEN LIB [1/1][%s][com.b.b.so]ENTRY[%p]FD[%p]---]",
                              other.c_str(), reinterpret_cast<void*>(entry),
                              HandleOf(Built("other", "com.b.b.so"))));
    expected.push_back(kReportEnd);
    EXPECT_EQ(Report(), expected);

    EXPECT_EQ(Device->libPool->CloseDir(scan.c_str()), 0);
    EXPECT_EQ(Device->libPool->Close(other.c_str(), "com.b.b.so"), 0);
}

// Every case expects -1 and exactly one "LibPool arg err" line, and afterwards the report must
// show nothing open.
TEST_F(LibPoolTest, BadArgumentsAreRefused) {
    auto list = std::make_unique<__DevLibPool_List>();
    DevLibPool_Entry entry = nullptr;
    const std::string scan = DeviceDir("scan");
    // Together with its terminator this needs DEV_LIBPOOL_NAME_MAX + 1 bytes, one more than a
    // buffer of that size holds.
    const std::string longName(DEV_LIBPOOL_NAME_MAX, 'x');
    const char* d = scan.c_str();
    struct Case {
        const char* what;
        std::function<long()> call;
    };
    // The lambdas capture locals by reference, which is valid because they run before this
    // function returns.
    const Case cases[] = {
        {"OpenDir null directory",
         [&] { return Device->libPool->OpenDir(nullptr, list.get(), DEV_TRACE("l")); }},
        {"OpenDir null list", [&] { return Device->libPool->OpenDir(d, nullptr, DEV_TRACE("l")); }},
        {"OpenDir directory too long",
         [&] { return Device->libPool->OpenDir(longName.c_str(), list.get(), DEV_TRACE("l")); }},
        {"CloseDir null directory", [&] { return Device->libPool->CloseDir(nullptr); }},
        {"Open null entry",
         [&] { return Device->libPool->Open(d, "com.a.b.so", nullptr, DEV_TRACE("e")); }},
        {"Open null directory",
         [&] { return Device->libPool->Open(nullptr, "com.a.b.so", &entry, DEV_TRACE("e")); }},
        {"Open null library",
         [&] { return Device->libPool->Open(d, nullptr, &entry, DEV_TRACE("e")); }},
        {"Open library too long",
         [&] { return Device->libPool->Open(d, longName.c_str(), &entry, DEV_TRACE("e")); }},
        {"Close null directory", [&] { return Device->libPool->Close(nullptr, "com.a.b.so"); }},
        {"Close null library", [&] { return Device->libPool->Close(d, nullptr); }},
    };
    for (const Case& c : cases) {
        log_->clear();
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(log_->messages(), std::vector<std::string>{"LibPool arg err"}) << c.what;
    }
    // The shortened text matches both the DIR and the LIB lines, so one count covers both
    // registries.
    EXPECT_EQ(ReportLinesContaining("[---OPEN"), 0u);
}

// Has no fixture, so nothing starts the runtime. Tests that ran earlier in the same process must
// have stopped it again.
TEST(LibPoolNotInitTest, EveryOperationBeforeStartSaysNotInit) {
    LogCapture log;
    auto list = std::make_unique<__DevLibPool_List>();
    DevLibPool_Entry entry = nullptr;
    struct Case {
        const char* what;
        std::function<long()> call;
    };
    const Case cases[] = {
        {"OpenDir", [&] { return Device->libPool->OpenDir("/d", list.get(), DEV_TRACE("l")); }},
        {"CloseDir", [&] { return Device->libPool->CloseDir("/d"); }},
        {"Open", [&] { return Device->libPool->Open("/d", "com.a.b.so", &entry, DEV_TRACE("e")); }},
        {"Close", [&] { return Device->libPool->Close("/d", "com.a.b.so"); }},
        {"Report", [&] { return Device->libPool->Report(); }},
        // The checks come in order: not started before bad arguments.
        {"OpenDir null",
         [&] { return Device->libPool->OpenDir(nullptr, nullptr, DEV_TRACE("l")); }},
    };
    for (const Case& c : cases) {
        log.clear();
        EXPECT_EQ(c.call(), -1) << c.what;
        // ASSERT rather than EXPECT, since the next line reads element 0 and needs at least one
        // captured line.
        ASSERT_EQ(log.messages(), std::vector<std::string>{"NOT INIT"}) << c.what;
        EXPECT_EQ(log.online()[0].priority, ANDROID_LOG_ERROR) << c.what;
    }
    EXPECT_EQ(Device->libPool->Deinit(), 0) << "stopping a stopped pool does nothing";
}

TEST(LibPoolNotInitTest, InitWithoutItsLocksFailsAndStaysStopped) {
    LogCapture log;
    // The runtime is stopped, so the mutex registry refuses the pool's locks.
    EXPECT_EQ(Device->libPool->Init(), -1);
    EXPECT_EQ(log.count("LibPool Init err[-1]"), 1u);
    log.clear();
    // A failed Init must not leave the pool marked as started, so the next call still answers NOT
    // INIT.
    EXPECT_EQ(Device->libPool->Report(), -1);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"NOT INIT"});
}

// Provides one directory more than the directory registry can hold, with a single valid library in
// each, so the last one can be refused only for lack of room.
class LibPoolFullTest : public LibPoolTest {
  protected:
    // The library test uses indices up to DEV_LIBPOOL_LIB_NUM_MAX, so that limit must not exceed
    // DEV_LIBPOOL_DIR_NUM_MAX or its directories would not exist.
    static constexpr int kDirectories = DEV_LIBPOOL_DIR_NUM_MAX + 1;

    void SetUp() override {
        // Has to run first: LinkDirectory writes into the sysroot that the base fixture provides.
        LibPoolTest::SetUp();
        for (int i = 0; i < kDirectories; i++) {
            LinkDirectory(Directory(i), {Library(i)}, Built("scan", "com.a.b.so"));
        }
    }
    static std::string Directory(int i) { return DeviceDir("many/d" + std::to_string(i)); }
    // Gives names such as com.f.3.so, which have four parts and therefore pass the directory scan.
    static std::string Library(int i) { return "com.f." + std::to_string(i) + ".so"; }
};

TEST_F(LibPoolFullTest, FullDirectoryRegistryIsRefusedAndKeepsItsEntries) {
    auto list = std::make_unique<__DevLibPool_List>();
    for (int i = 0; i < DEV_LIBPOOL_DIR_NUM_MAX; i++)
        ASSERT_EQ(OpenDir(Directory(i), list.get()), 0) << i;
    log_->clear();
    const std::string last = Directory(DEV_LIBPOOL_DIR_NUM_MAX);
    EXPECT_EQ(OpenDir(last, list.get()), -1);
    // The cause is logged first and the general warning after it. The test fixes this order as
    // well as the text.
    EXPECT_EQ(log_->messages(),
              (std::vector<std::string>{
                  "The number of lib dirs is not enough, please increase DEV_LIBPOOL_DIR_NUM_MAX",
                  NoLibFound(last)}));
    EXPECT_EQ(log_->find(NoLibFound(last)).priority, ANDROID_LOG_WARN);
    EXPECT_EQ(log_->online()[0].function(), "DevLibPool_OpenDir") << "logged where refused";
    EXPECT_EQ(ReportLinesContaining("[---OPEN DIR "), static_cast<size_t>(DEV_LIBPOOL_DIR_NUM_MAX));

    // An open of a directory already there still works when the registry is full.
    ASSERT_EQ(OpenDir(Directory(0), list.get()), 0);
    // Balances the reopening just above. CloseDir also returns 0 for a directory that is not open,
    // so the IsLoaded check at the end is what shows that the counts came out even.
    EXPECT_EQ(Device->libPool->CloseDir(Directory(0).c_str()), 0);

    for (int i = 0; i < DEV_LIBPOOL_DIR_NUM_MAX; i++) {
        EXPECT_EQ(Device->libPool->CloseDir(Directory(i).c_str()), 0) << i;
    }
    ASSERT_EQ(OpenDir(last, list.get()), 0) << "room again";
    EXPECT_EQ(Device->libPool->CloseDir(last.c_str()), 0);
    EXPECT_FALSE(IsLoaded(Built("scan", "com.a.b.so")));
}

// Each library needs a directory of its own. A second library of a directory already open would
// get the first one's entry and take up no new place, so the registry would never fill.
TEST_F(LibPoolFullTest, FullLibraryRegistryIsRefusedAndKeepsItsEntries) {
    DevLibPool_Entry entry = nullptr;
    for (int i = 0; i < DEV_LIBPOOL_LIB_NUM_MAX; i++)
        ASSERT_EQ(Open(Directory(i), Library(i), &entry), 0) << i;
    log_->clear();
    const int last = DEV_LIBPOOL_LIB_NUM_MAX;
    EXPECT_EQ(Open(Directory(last), Library(last), &entry), -1);
    EXPECT_EQ(log_->messages(),
              (std::vector<std::string>{
                  "The number of libs is not enough, please increase DEV_LIBPOOL_LIB_NUM_MAX",
                  NoLibFound(Directory(last))}));
    EXPECT_EQ(ReportLinesContaining("[---OPEN LIB "), static_cast<size_t>(DEV_LIBPOOL_LIB_NUM_MAX));
    for (int i = 0; i < DEV_LIBPOOL_LIB_NUM_MAX; i++) {
        EXPECT_EQ(Device->libPool->Close(Directory(i).c_str(), Library(i).c_str()), 0) << i;
    }
    EXPECT_FALSE(IsLoaded(Built("scan", "com.a.b.so")));
}

// Offers six files more than a list can hold. The open still succeeds with a full list, and a
// single line reports the surplus.
TEST_F(LibPoolTest, ScanTakesNoMoreThanTheListHolds) {
    const int files = DEV_LIBPOOL_LIST_NUM_MAX + 6;
    std::vector<std::string> names;
    for (int i = 0; i < files; i++) names.push_back("com.s." + std::to_string(i) + ".so");
    const std::string directory = DeviceDir("wide");
    LinkDirectory(directory, names, Built("scan", "com.a.b.so"));

    auto list = DirtyList();
    ASSERT_EQ(OpenDir(directory, list.get()), 0);
    EXPECT_EQ(list->count, DEV_LIBPOOL_LIST_NUM_MAX);
    std::set<std::string> taken = Names(*list);
    // The set drops duplicates, so a full size means that no file was listed twice. Which files
    // were taken depends on the directory order, hence the test only checks that each name was
    // offered.
    EXPECT_EQ(taken.size(), static_cast<size_t>(DEV_LIBPOOL_LIST_NUM_MAX));
    for (const std::string& name : taken) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
    EXPECT_EQ(log_->count(Format("LibPool %s holds more libs than DEV_LIBPOOL_LIST_NUM_MAX=%d, the "
                                 "rest are left out",
                                 directory.c_str(), DEV_LIBPOOL_LIST_NUM_MAX)),
              1u);
    EXPECT_EQ(Device->libPool->CloseDir(directory.c_str()), 0);
    EXPECT_FALSE(IsLoaded(Built("scan", "com.a.b.so")));
}

// Four threads make 25 rounds each, so either path is opened and closed 100 times in overlapping
// order. A lost count would show as a failed call, a leftover report line or a library still
// loaded.
TEST_F(LibPoolTest, ConcurrentOpensAndClosesStayBalanced) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&] {
            // List and entry belong to the thread, so the threads share only the pool and the
            // atomic failure counter.
            auto list = std::make_unique<__DevLibPool_List>();
            DevLibPool_Entry entry = nullptr;
            const std::string scan = DeviceDir("scan");
            const std::string other = DeviceDir("other");
            for (int r = 0; r < kRounds; r++) {
                // The count is read only after a successful open, because || stops at the first
                // true condition. The entry below is guarded in the same way, and this thread's
                // own open keeps its library loaded during the call.
                if (Device->libPool->OpenDir(scan.c_str(), list.get(), DEV_TRACE("list")) != 0 ||
                    list->count != 2)
                    failures++;
                if (Device->libPool->Open(other.c_str(), "com.b.b.so", &entry, DEV_TRACE("e")) !=
                        0 ||
                    EntryName(entry) != "com.b.b.so")
                    failures++;
                if (Device->libPool->CloseDir(scan.c_str()) != 0) failures++;
                if (Device->libPool->Close(other.c_str(), "com.b.b.so") != 0) failures++;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(Report(), (std::vector<std::string>{kReportStart, kReportEnd}));
    EXPECT_FALSE(IsLoaded(Built("scan", "com.a.b.so")));
    EXPECT_FALSE(IsLoaded(Built("other", "com.b.b.so")));
}

// Leaves one directory open and one single open of the same file at the stop, so both registries
// have something to report, then starts again to show that nothing carried over.
TEST(LibPoolStopTest, StopReportsWhatIsOpenAndTheNextStartIsEmpty) {
    TempSysroot sysroot;
    // A private copy: a library still open at the stop stays loaded for good.
    const std::string directory = DeviceDir("leak");
    fs::create_directories(sysroot.path(directory));
    const std::string copy = sysroot.path(directory + "/com.l.l.so");
    // A separate file counts as a separate library, so keeping it loaded cannot upset IsLoaded
    // checks on other/com.b.b.so. The copy still reports com.b.b.so as its name, which is what the
    // entry check below expects.
    fs::copy_file(Built("other", "com.b.b.so"), copy);

    Device->Init();
    auto list = std::make_unique<__DevLibPool_List>();
    DevLibPool_Entry entry = nullptr;
    ASSERT_EQ(Device->libPool->OpenDir(directory.c_str(), list.get(), DEV_TRACE("list")), 0);
    ASSERT_EQ(Device->libPool->Open(directory.c_str(), "com.l.l.so", &entry, DEV_TRACE("entry")),
              0);

    std::vector<std::string> report = StopAndCollectLeaks();
    auto has = [&](const std::string& line) {
        return std::find(report.begin(), report.end(), line) != report.end();
    };
    // Matches only the start of a line, because the entry and handle addresses that follow differ
    // from run to run.
    auto hasPrefix = [&](const std::string& prefix) {
        return std::any_of(report.begin(), report.end(),
                           [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    };
    EXPECT_TRUE(has(kReportStart));
    EXPECT_TRUE(has("[---OPEN DIR [1/1][" + directory + "]--------------]"));
    // The line for a library inside a directory leaves the path out, and the next one, for the
    // single open, includes it. Two separate checks are needed to see both leaks.
    EXPECT_TRUE(hasPrefix("[---OPEN LIB [1/1][com.l.l.so]ENTRY["));
    EXPECT_TRUE(hasPrefix("[---OPEN LIB [1/1][" + directory + "][com.l.l.so]ENTRY["));
    EXPECT_TRUE(has(kReportEnd));
    EXPECT_EQ(EntryName(entry), "com.b.b.so") << "entries handed out stay callable";

    Device->Init();
    {
        // The block ends this capture and the lowered level before the last stop collects its own
        // lines.
        LogCapture capture;
        LogLevelScope info(DEV_LOG_INFO);
        EXPECT_EQ(Device->libPool->Report(), 0);
        EXPECT_EQ(capture.messages(), (std::vector<std::string>{kReportStart, kReportEnd}));
    }
    EXPECT_TRUE(StopAndCollectLeaks().empty());
}

TEST(SampleEntryTest, FillsTheRecordWithItsSizeAndFunctions) {
    __DevEntry_Record record;
    // The fill pattern makes sure that the size and the three function pointers were really
    // written by Entry.
    memset(&record, 0xA5, sizeof(record));
    Entry(&record);
    // A literal instead of sizeof, so a change in the record's size shows up here.
    EXPECT_EQ(record.size, 32u);
    ASSERT_NE(record.Init, nullptr);
    ASSERT_NE(record.Process, nullptr);
    ASSERT_NE(record.Deinit, nullptr);
    EXPECT_EQ(record.Init(nullptr), 0);
    EXPECT_EQ(record.Process(nullptr), 0);
    EXPECT_EQ(record.Deinit(nullptr), 0);
}

// A null record must lead to one error line and a plain return, not to a write through the
// pointer.
TEST(SampleEntryTest, NullRecordIsRefused) {
    LogCapture log;
    Entry(nullptr);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Entry arg err"});
}

TEST_F(LibPoolTest, PluginLibraryIsFoundByTheDirectoryLoader) {
    const fs::path plugin = CAPBOKEH_PLUGIN_PATH;
    const std::string directory = "/vendor/lib64/plugin";
    // The parent /vendor/lib64 already exists, because the fixture created the libpool directory
    // below it.
    fs::create_directory_symlink(plugin.parent_path(), sysroot_->path(directory));
    const std::string file = plugin.filename().string();

    auto list = std::make_unique<__DevLibPool_List>();
    ASSERT_EQ(OpenDir(directory, list.get()), 0);
    // The build directory may hold other libraries with fitting names, so the plugin is looked up
    // by file name. -1 stands for not found.
    int found = -1;
    for (int32_t i = 0; i < list->count; i++) {
        if (file == list->names[i]) found = i;
    }
    ASSERT_GE(found, 0) << file;
    // The addresses are equal only if the loader uses one copy of the plugin for both the pool and
    // this test program's own reference to Entry.
    EXPECT_EQ(list->entries[found], &Entry);

    DevLibPool_Entry entry = nullptr;
    ASSERT_EQ(Open(directory, file, &entry), 0);
    EXPECT_EQ(entry, &Entry);
    __DevEntry_Record record{};
    entry(&record);
    EXPECT_EQ(record.size, sizeof(__DevEntry_Record));

    // The directory open and the single open are counted separately, so each needs its own close.
    EXPECT_EQ(Device->libPool->CloseDir(directory.c_str()), 0);
    EXPECT_EQ(Device->libPool->Close(directory.c_str(), file.c_str()), 0);
}

}  // namespace
