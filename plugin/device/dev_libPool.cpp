/*
 * Loads shared libraries at run time and hands out the function each exports as "Entry", counting
 * opens to decide when to unload. Two tables hold the state, one for directory scans and one for
 * single libraries, each under its own mutex. An open that finds a record raises its count and
 * returns what is stored; otherwise a loader fills the next free slot. The close that brings a
 * count below one unloads the handles and closes the gap in the table. Init must succeed first,
 * since the other operations check its flag before they touch a mutex.
 */
#include "dev_libPool.h"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "dev_registry.h"
#include "device.h"

namespace {

// dlsym compares the exact symbol name, so a library has to export this with C linkage; a C++
// mangled name is not found.
constexpr char kEntrySymbol[] = "Entry";
// The directory loader's name patterns: com.*.*.so and com.*.*.*.so.
constexpr const char* kDirPatterns[4] = {"*", "*", "*", "so"};

// Slots 0 to gDirCount - 1 are in use and the rest are free. Both table and count are guarded by
// m_mutex_Id.
__DevLibPool_Dir_List gDirs[DEV_LIBPOOL_DIR_NUM_MAX];
int32_t gDirCount = 0;
// Same layout as gDirs, but guarded by m_mutex_OpneId. No function here holds both mutexes at
// once, so they need no locking order.
__DevLibPool_Lib_List gLibs[DEV_LIBPOOL_LIB_NUM_MAX];
int32_t gLibCount = 0;
long m_mutex_Id = 0;
long m_mutex_OpneId = 0;
uint8_t gInitialised = 0;

// The acquire load pairs with the release store in DevLibPool_Init: a thread that sees 1 also sees
// the mutex ids and the cleared tables.
bool Initialised() {
    return __atomic_load_n(&gInitialised, __ATOMIC_ACQUIRE) != 0;
}

// Holds one registry mutex for the length of a scope, so early returns release it too. Copying is
// deleted because a copy would unlock the same mutex a second time.
class RegistryLock {
  public:
    explicit RegistryLock(long id) : mId(id) { Device->mutex->Lock(mId); }
    ~RegistryLock() { Device->mutex->Unlock(mId); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

  private:
    const long mId;
};

// Keys are compared whole, so a name that cannot be stored whole is refused.
bool FitsName(const char* text) {
    // 255 characters pass and 256 do not, since one byte is kept for the closing zero. strnlen
    // stops at the limit however long the text is.
    return strnlen(text, DEV_LIBPOOL_NAME_MAX) < DEV_LIBPOOL_NAME_MAX;
}

// Stored names end within 255 characters, so a longer wanted name differs at the stored zero and
// matches nothing.
bool SameName(const char* stored, const char* wanted) {
    return strncmp(stored, wanted, DEV_LIBPOOL_NAME_MAX) == 0;
}

// Taking the array by reference keeps sizeof at the full 256 bytes; a plain pointer would give the
// pointer's size. Null is stored as an empty name and longer text is cut, so keys go through
// FitsName beforehand.
void CopyName(char (&out)[DEV_LIBPOOL_NAME_MAX], const char* text) {
    snprintf(out, sizeof(out), "%s", text ? text : "");
}

// Turns the null that comes back for a null path into an empty string. Otherwise the result points
// into path and lives no longer than it.
const char* NoDir(const char* path) {
    const char* base = __DevLog_NoDirFileName(path);
    return base ? base : "";
}

bool PartMatches(const char* part, const char* pattern) {
    return strcmp(pattern, "*") == 0 || strcmp(part, pattern) == 0;
}

// "com" and four or five dot-separated parts in all (empty parts vanish),
// the rest agreeing with the patterns.
bool NameMatches(const char* name, const char* const (&patterns)[4]) {
    // strtok_r writes zeros into its input, so the split works on a copy and leaves the directory
    // entry's name alone.
    char copy[DEV_LIBPOOL_NAME_MAX];
    if (!FitsName(name)) return false;
    CopyName(copy, name);
    const char* parts[6];
    int count = 0;
    char* save = nullptr;
    // There is room for six parts although five is the limit, so that a longer name is counted as
    // six and refused rather than passing as five: com.a.b.c.d.so fails here.
    for (char* part = strtok_r(copy, ".", &save); part != nullptr && count < 6;
         part = strtok_r(nullptr, ".", &save)) {
        parts[count++] = part;
    }
    if ((count != 4 && count != 5) || strcmp(parts[0], "com") != 0) return false;
    if (!PartMatches(parts[1], patterns[0]) || !PartMatches(parts[2], patterns[1])) return false;
    // com.a.b.c.so has five parts, each with its own pattern. com.a.b.so.1 also has five, but its
    // last part "1" is not "so".
    if (count == 5) return PartMatches(parts[3], patterns[2]) && PartMatches(parts[4], patterns[3]);
    // With four parts the last is held against both the fourth and the third pattern. As the third
    // is "*", only "so" decides: com.a.b.so passes and com.a.b.txt fails.
    return PartMatches(parts[3], patterns[3]) &&
           (strcmp(patterns[2], "*") == 0 || PartMatches(parts[3], patterns[2]));
}

// Full paths of the qualifying files, at most DEV_LIBPOOL_LIST_NUM_MAX.
int ScanDirectory(const char* directory,
                  char (&paths)[DEV_LIBPOOL_LIST_NUM_MAX][DEV_LIBPOOL_NAME_MAX],
                  const DevSrcPos& at) {
    char mapped[PATH_MAX];
    // A path that cannot be mapped or opened gives 0, the same answer as a directory without
    // qualifying files.
    if (DevFile_DevicePath(directory, mapped, sizeof(mapped)) == nullptr) return 0;
    DIR* dir = opendir(mapped);
    if (dir == nullptr) return 0;
    int count = 0;
    bool overflow = false;
    while (const dirent* item = readdir(dir)) {
        if (!NameMatches(item->d_name, kDirPatterns)) continue;
        // Checked only once another qualifying file has turned up, so exactly 64 files give no
        // warning. It also has to come before the write to paths[count].
        if (count == DEV_LIBPOOL_LIST_NUM_MAX) {
            overflow = true;
            break;
        }
        // A cut path would name some other file: leave such a name out.
        int n = snprintf(paths[count], DEV_LIBPOOL_NAME_MAX, "%s%s%s", mapped, "/", item->d_name);
        // snprintf returns the length the whole path would need, so 256 or more means it was cut.
        // count then stays, and the next file overwrites the slot.
        if (n > 0 && n < DEV_LIBPOOL_NAME_MAX) count++;
    }
    closedir(dir);
    if (overflow) {
        DEV_LOG_AT(at, DEV_LOG_WARN,
                   "LibPool %s holds more libs than DEV_LIBPOOL_LIST_NUM_MAX=%d, the rest are "
                   "left out",
                   directory, DEV_LIBPOOL_LIST_NUM_MAX);
    }
    return count;
}

// dlerror clears the error as it returns it, so ask once for each failure, straight after the call
// that failed.
const char* LoaderError() {
    const char* error = dlerror();
    return error ? error : "N/A";
}

// Unloads handle; a failure logs "<what> ERR : <loader error>" under the caller's name.
bool Unload(void* handle, const DevSrcPos& at, const char* what) {
    if (dlclose(handle) == 0) return true;
    DEV_LOG_AT(at, DEV_LOG_ERROR, "%s ERR : %s", what, LoaderError());
    return false;
}

// Loads path and finds its "Entry"; a library without one is unloaded again.
DevLibPool_Entry LoadEntry(const char* path, void** handle, const DevSrcPos& at) {
    *handle = dlopen(path, RTLD_NOW);
    // RTLD_NOW resolves undefined symbols during the load, so a library with a missing dependency
    // fails here and not at its first call.
    if (*handle == nullptr) return nullptr;
    void* symbol = dlsym(*handle, kEntrySymbol);
    if (symbol == nullptr) {
        Unload(*handle, at, "CLOSE LIB");
        *handle = nullptr;
        return nullptr;
    }
    return reinterpret_cast<DevLibPool_Entry>(symbol);
}

// Closes the gap while keeping the order, then zeroes the slot that fell free. With count 5 and
// index 1, three records move down, count becomes 4 and slot 4 is cleared. References to records
// at or after index no longer mean the same record afterwards. The caller holds the table's mutex
// and has already unloaded the handles.
template <class Record, size_t N>
void RemoveEntry(Record (&table)[N], int32_t& count, int32_t index) {
    memmove(&table[index], &table[index + 1],
            sizeof(Record) * static_cast<size_t>(count - 1 - index));
    count--;
    memset(&table[count], 0, sizeof(Record));
}

int32_t FindDir(const char* directory) {
    for (int32_t i = 0; i < gDirCount; i++) {
        if (SameName(gDirs[i].path, directory)) return i;
    }
    return -1;
}

// Runs with m_mutex_Id held. The record is built in the first slot beyond the count, so a failure
// leaves the table as it was.
long LoadDirectory(const char* directory, __DevLibPool_List* list, const char* file,
                   unsigned int line, const DevSrcPos& at) {
    if (gDirCount >= DEV_LIBPOOL_DIR_NUM_MAX) {
        DEV_LOG_AT(at, DEV_LOG_ERROR,
                   "The number of lib dirs is not enough, please increase DEV_LIBPOOL_DIR_NUM_MAX");
        return -1;
    }
    // Takes 64 * 256 = 16384 bytes of the calling thread's stack.
    char paths[DEV_LIBPOOL_LIST_NUM_MAX][DEV_LIBPOOL_NAME_MAX];
    const int found = ScanDirectory(directory, paths, at);
    __DevLibPool_Dir_List& record = gDirs[gDirCount];
    memset(&record, 0, sizeof(record));
    for (int i = 0; i < found; i++) {
        void* handle = nullptr;
        DevLibPool_Entry entry = LoadEntry(paths[i], &handle, at);
        // A file that does not load or has no "Entry" is skipped and does not fail the whole
        // directory.
        if (entry == nullptr) continue;
        // The index is the number kept so far, not i, so skipped files leave no holes and names,
        // entries and handles stay in step. If the second of three files fails, the third lands at
        // index 1.
        const int32_t n = record.list.count;
        CopyName(record.list.names[n], NoDir(paths[i]));
        record.list.entries[n] = entry;
        record.handles[n] = handle;
        record.list.count = n + 1;
    }
    // A directory that yields nothing is not recorded, so the next open scans it again.
    if (record.list.count == 0) {
        memset(&record, 0, sizeof(record));
        return -1;
    }
    CopyName(record.path, directory);
    CopyName(record.file, NoDir(file));
    record.line = line;
    record.openCount = 1;
    *list = record.list;
    // Raised last, once the record is complete, because the count is what makes the slot part of
    // the table.
    gDirCount++;
    return 0;
}

int32_t FindLib(const char* directory, const char* library) {
    for (int32_t i = 0; i < gLibCount; i++) {
        if (SameName(gLibs[i].directory, directory) || SameName(gLibs[i].library, library))
            return i;
    }
    return -1;
}

// Runs with m_mutex_OpneId held. The slot is touched only after the load has succeeded, and the
// record then owns the handle until it is closed.
long LoadLibrary(const char* directory, const char* library, DevLibPool_Entry* entry,
                 const char* file, unsigned int line, const DevSrcPos& at) {
    if (gLibCount >= DEV_LIBPOOL_LIB_NUM_MAX) {
        DEV_LOG_AT(at, DEV_LOG_ERROR,
                   "The number of libs is not enough, please increase DEV_LIBPOOL_LIB_NUM_MAX");
        return -1;
    }
    char mapped[PATH_MAX];
    char path[DEV_LIBPOOL_NAME_MAX];
    if (DevFile_DevicePath(directory, mapped, sizeof(mapped)) == nullptr) return -1;
    int n = snprintf(path, sizeof(path), "%s/%s", mapped, library);
    // A cut path could name another file, so it is refused: a mapped directory of 200 characters,
    // the slash and a library name of 60 need 261, above the limit of 255.
    if (n <= 0 || n >= static_cast<int>(sizeof(path))) return -1;
    void* handle = nullptr;
    DevLibPool_Entry found = LoadEntry(path, &handle, at);
    if (found == nullptr) return -1;
    __DevLibPool_Lib_List& record = gLibs[gLibCount];
    memset(&record, 0, sizeof(record));
    CopyName(record.directory, directory);
    CopyName(record.file, NoDir(file));
    CopyName(record.library, library);
    record.line = line;
    record.handle = handle;
    record.entry = found;
    record.openCount = 1;
    *entry = found;
    gLibCount++;
    return 0;
}

}  // namespace

// Creates both mutexes and empties the tables before the flag goes up. A repeated call returns 0
// and leaves open records untouched.
long DevLibPool_Init() {
    if (Initialised()) return 0;
    long dirLock = Device->mutex->Create(&m_mutex_Id, DEV_TRACE("m_mutex_Id"));
    long libLock = Device->mutex->Create(&m_mutex_OpneId, DEV_TRACE("m_mutex_OpneId"));
    memset(gDirs, 0, sizeof(gDirs));
    memset(gLibs, 0, sizeof(gLibs));
    gDirCount = 0;
    gLibCount = 0;
    if (dirLock != 0 || libLock != 0) {
        // Leave no half of the pair behind in the mutex registry.
        if (dirLock == 0) Device->mutex->Destroy(&m_mutex_Id);
        if (libLock == 0) Device->mutex->Destroy(&m_mutex_OpneId);
        DEV_LOGE("LibPool Init err[%ld]", dirLock != 0 ? dirLock : libLock);
        return -1;
    }
    __atomic_store_n(&gInitialised, 1, __ATOMIC_RELEASE);
    return 0;
}

long DevLibPool_Deinit() {
    if (!Initialised()) return 0;
    // The report has to run before the flag is cleared, because it refuses to work without it.
    if (gDirCount > 0 || gLibCount > 0) DevLibPool_Report();
    // Cleared before the mutexes are destroyed, so that calls starting after this are turned away
    // before they use a mutex id.
    __atomic_store_n(&gInitialised, 0, __ATOMIC_RELEASE);
    long dirLock = Device->mutex->Destroy(&m_mutex_Id);
    long libLock = Device->mutex->Destroy(&m_mutex_OpneId);
    if (dirLock != 0 || libLock != 0) {
        DEV_LOGE("LibPool Deinit err[%ld]", dirLock != 0 ? dirLock : libLock);
        return -1;
    }
    return 0;
}

// Hands out a copy of the directory's list, loading it on the first open. The entries point into
// the loaded libraries, so the caller may use them only until the directory's last close.
long DevLibPool_OpenDir(char const* directory, __DevLibPool_List* list, char const* file,
                        unsigned int line, unsigned long, unsigned long, char const*) {
    if (!Initialised()) {
        DEV_LOGE("NOT INIT");
        return -1;
    }
    if (directory == nullptr || list == nullptr || !FitsName(directory)) {
        DEV_LOGE("LibPool arg err");
        return -1;
    }
    long result = 0;
    {
        // The lookup and the load share one lock; otherwise two threads could both miss the
        // directory and record it twice.
        RegistryLock lock(m_mutex_Id);
        int32_t index = FindDir(directory);
        if (index >= 0) {
            *list = gDirs[index].list;
            gDirs[index].openCount++;
        } else {
            result = LoadDirectory(directory, list, file, line, DEV_HERE);
        }
    }
    if (result != 0) DEV_LOGW("LibPool No lib found =%s", directory);
    return result;
}

// Two opens need two closes: the first takes the count from 2 to 1 and keeps the libraries, the
// second reaches 0 and unloads them. A directory that is not in the table changes nothing and
// gives 0.
long DevLibPool_CloseDir(char const* directory) {
    if (!Initialised()) {
        DEV_LOGE("NOT INIT");
        return -1;
    }
    if (directory == nullptr) {
        DEV_LOGE("LibPool arg err");
        return -1;
    }
    long result = 0;
    {
        RegistryLock lock(m_mutex_Id);
        int32_t index = FindDir(directory);
        if (index >= 0 && --gDirs[index].openCount < 1) {
            __DevLibPool_Dir_List& record = gDirs[index];
            for (int32_t i = 0; i < record.list.count; i++) {
                // A failed unload sets the result, but the loop goes on, and the record is removed
                // either way.
                if (!Unload(record.handles[i], DEV_HERE, "DirRevert")) result = -1;
            }
            RemoveEntry(gDirs, gDirCount, index);
        }
    }
    if (result != 0) DEV_LOGW("LibPool No lib found =%s", directory);
    return result;
}

long DevLibPool_Open(char const* directory, char const* library, DevLibPool_Entry* entry,
                     char const* file, unsigned int line, unsigned long, unsigned long,
                     char const*) {
    if (!Initialised()) {
        DEV_LOGE("NOT INIT");
        return -1;
    }
    if (entry == nullptr) {
        DEV_LOGE("LibPool arg err");
        return -1;
    }
    if (directory == nullptr || library == nullptr || !FitsName(directory) || !FitsName(library)) {
        DEV_LOGE("LibPool arg err");
        return -1;
    }
    long result = 0;
    {
        RegistryLock lock(m_mutex_OpneId);
        int32_t index = FindLib(directory, library);
        if (index >= 0) {
            *entry = gLibs[index].entry;
            gLibs[index].openCount++;
        } else {
            result = LoadLibrary(directory, library, entry, file, line, DEV_HERE);
        }
    }
    if (result != 0) DEV_LOGW("LibPool No lib found =%s", directory);
    return result;
}

long DevLibPool_Close(char const* directory, char const* library) {
    if (!Initialised()) {
        DEV_LOGE("NOT INIT");
        return -1;
    }
    if (directory == nullptr || library == nullptr) {
        DEV_LOGE("LibPool arg err");
        return -1;
    }
    long result = 0;
    {
        RegistryLock lock(m_mutex_OpneId);
        int32_t index = -1;
        for (int32_t i = 0; i < gLibCount && index < 0; i++) {
            if (SameName(gLibs[i].directory, directory)) index = i;
        }
        if (index >= 0 && --gLibs[index].openCount < 1) {
            if (!Unload(gLibs[index].handle, DEV_HERE, "DirClose")) result = -1;
            RemoveEntry(gLibs, gLibCount, index);
        }
    }
    if (result != 0) DEV_LOGW("LibPool No lib found =%s", directory);
    return result;
}

// Lists both tables at INFO level, so the lines appear only while the log threshold is INFO or
// lower.
long DevLibPool_Report() {
    if (!Initialised()) {
        DEV_LOGE("NOT INIT");
        return -1;
    }
    DEV_LOGI("[------------------------LIB OPEN REPORT START-----------------]");
    {
        // Held while walking, so a concurrent open or close cannot tear a line.
        RegistryLock lock(m_mutex_Id);
        for (int32_t i = 0; i < gDirCount; i++) {
            const __DevLibPool_Dir_List& dir = gDirs[i];
            if (dir.openCount <= 0) continue;
            DEV_LOGI("[---APPLY MARK FILE[%s][%d]--------------]", dir.file,
                     static_cast<int>(dir.line));
            DEV_LOGI("[---OPEN DIR [%d/%d][%s]--------------]", static_cast<int>(i + 1),
                     static_cast<int>(gDirCount), dir.path);
            for (int32_t j = 0; j < dir.list.count; j++) {
                // The handle is cast to unsigned int and so shows its low 32 bits, while the
                // single libraries below print theirs whole.
                DEV_LOGI("[---OPEN LIB [%d/%d][%s]ENTRY[%p]FD[%x]---]", static_cast<int>(j + 1),
                         static_cast<int>(dir.list.count), dir.list.names[j],
                         reinterpret_cast<void*>(dir.list.entries[j]),
                         static_cast<unsigned int>(reinterpret_cast<uintptr_t>(dir.handles[j])));
            }
        }
    }
    {
        RegistryLock lock(m_mutex_OpneId);
        for (int32_t k = 0; k < gLibCount; k++) {
            const __DevLibPool_Lib_List& lib = gLibs[k];
            DEV_LOGI("[---APPLY MARK FILE[%s][%d]--------------]", lib.file,
                     static_cast<int>(lib.line));
            DEV_LOGI("[---OPEN LIB [%d/%d][%s][%s]ENTRY[%p]FD[%p]---]", static_cast<int>(k + 1),
                     static_cast<int>(gLibCount), lib.directory, lib.library,
                     reinterpret_cast<void*>(lib.entry), lib.handle);
        }
    }
    DEV_LOGI("[------------------------LIB OPEN REPORT END-------------------]");
    return 0;
}

// Filled by position. Init, Deinit and Report share one signature, so swapping them would compile
// without complaint.
const __DEV_LIBPOOL m_dev_libPool = {
    DevLibPool_Init, DevLibPool_Deinit, DevLibPool_OpenDir, DevLibPool_CloseDir,
    DevLibPool_Open, DevLibPool_Close,  DevLibPool_Report,
};
