/*
 * Times runs of work and reports those that outlast their forecast. Begin stamps a record, puts
 * its id into a time-out list and arms one shared countdown for the earliest deadline; End takes
 * the id out, updates the statistics and may count a frame; the countdown's callback logs overdue
 * runs and arms the next countdown. Callers come in through the m_dev_detector table, and Init has
 * to succeed first. The table mutex covers the handing out of slots, the time-out mutex the fields
 * and the list; where both are held, the table mutex is taken first.
 */
#include "dev_detector.h"

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "dev_registry.h"
#include "device.h"

namespace {

// One slot per detector, with the slot's index as the id the caller gets. Index 0 is not given
// out, because Create takes a free-slot result of 0 as a failure.
struct __DEV_DETECTOR_LIST : __DEV_RECORD {
    char fpsName[DEV_DETECTOR_TEXT_MAX];
    uint64_t fpsStart;  // first frame of the current window, ms
    uint32_t fpsCount;
    uint32_t fpsEnable;  // 1 once the caller counts frames itself
    char trace[DEV_DETECTOR_TEXT_MAX];
    uint64_t pid;
    uint64_t tid;
    char stageFile[DEV_REGISTRY_TEXT_MAX];
    uint32_t stageLine;
    // 1 from Begin to End. The report prints it as RUN, which is therefore a state and not a
    // number of runs.
    uint32_t running;
    uint64_t startTime;
    char startText[32];
    uint64_t endTime;
    // Sum of the run times in ms since Create or the last reset; a reset leaves maximum and
    // minimum as they are.
    uint64_t total;
    uint64_t maximum;
    uint64_t minimum;
    uint64_t deadline;  // 0: not watched
    uint64_t forecast;
    uint32_t runCount;
};

// The fields of a record are written under the time-out list mutex (Begin,
// End, Reset, the frame count, Create and Destroy) and read under it by the
// time-out pass and the report, so the pass never sees a half-written run.
// A detector is driven by one thread, which may read its own fields unlocked.
__DEV_DETECTOR_LIST gDetectors[DEV_DETECTOR_NUM_MAX];
// Ids of the begun runs, placed by deadline; the first m_detector_id_timeout_num entries are in
// use. Runs without a forecast are listed as well, with deadline 0.
long gTimeoutList[DEV_DETECTOR_TIMEOUT_MAX];
int32_t m_detector_id_timeout_num = 0;

std::atomic<long> gInitialised{0};
long gTableMutex = 0;    // "m_mutex_Id"
long gTimeoutMutex = 0;  // "m_mutexTimeout_Id"
long gTimerId = 0;       // "m_timer_Id", the countdown

// Start value in the search for the smallest remaining time. If it is still there at the end, no
// watched run is left and the countdown stays stopped.
constexpr uint64_t kNoPending = 1152921504606846975ULL;  // 2^60 - 1
// Leaves 16777216 ms, over 4.6 hours, before total would wrap, so a single run shorter than that
// cannot overflow it between two checks in End.
constexpr uint64_t kTotalLimit = 18446744073692774400ULL;  // 2^64 - 2^24
constexpr uint32_t kFpsFrames = 60;

// The acquire load pairs with the release store in Init: a thread that reads 1 also sees the mutex
// ids, the timer id and the cleared tables.
bool Initialised() { return gInitialised.load(std::memory_order_acquire) != 0; }

uint64_t NowMs() { return static_cast<uint64_t>(Device->time->GetTimestampMs()); }

// Id 0 stands for a mutex that does not exist, as before Init. Skipping it lets Create and Destroy
// get as far as their own Initialised check.
void LockModuleMutex(long id) {
    if (id != 0) Device->mutex->Lock(id);
}

void UnlockModuleMutex(long id) {
    if (id != 0) Device->mutex->Unlock(id);
}

struct TimeoutLock {
    TimeoutLock() { LockModuleMutex(gTimeoutMutex); }
    ~TimeoutLock() { UnlockModuleMutex(gTimeoutMutex); }
    TimeoutLock(const TimeoutLock&) = delete;
    TimeoutLock& operator=(const TimeoutLock&) = delete;
};

bool IdValid(long id) { return DevRegistry_IdValid(id, DEV_DETECTOR_NUM_MAX); }

// Copies text when it has 1 to 127 characters; otherwise the field stays.
void CopyShortText(char (&field)[DEV_DETECTOR_TEXT_MAX], const char* text) {
    size_t length = strnlen(text, DEV_DETECTOR_TEXT_MAX);
    if (length >= 1 && length < DEV_DETECTOR_TEXT_MAX) memcpy(field, text, length + 1);
}

// A run the time-out pass looks at.
bool Watched(const __DEV_DETECTOR_LIST& detector) {
    // The last test also drops a deadline that wrapped: startTime plus a huge forecast can pass
    // 2^64 and then lies below startTime.
    return detector.deadline != 0 && detector.forecast != 0 &&
           detector.deadline > detector.startTime;
}

// Earliest deadline of the watched runs in the list, 0 when none. Needs the list mutex.
uint64_t EarliestDeadlineLocked() {
    uint64_t earliest = 0;
    // Goes through the whole list and not just its front, because unwatched entries with deadline
    // 0 may stand there.
    for (int32_t i = 0; i < m_detector_id_timeout_num; i++) {
        long id = gTimeoutList[i];
        if (id < 0 || id >= DEV_DETECTOR_NUM_MAX) continue;
        const __DEV_DETECTOR_LIST& detector = gDetectors[id];
        if (!Watched(detector)) continue;
        if (earliest == 0 || detector.deadline < earliest) earliest = detector.deadline;
    }
    return earliest;
}

// Arms the countdown for deadline (0: stops it). Begin and the time-out pass
// arm it after releasing the list mutex, so two of them may race; whoever
// arms last looks again and moves the countdown to an earlier deadline that
// another thread inserted meanwhile, so no watched run is reported late.
void ArmCountdown(uint64_t deadline) {
    for (;;) {
        Device->timer->Stop(gTimerId);
        if (deadline != 0) {
            uint64_t now = NowMs();
            // A deadline already past gives 0 and is raised to 1 ms, so such a run is reported
            // almost at once. The upper bound keeps the cast to long from going negative.
            uint64_t remaining = deadline > now ? deadline - now : 0;
            if (remaining < 1) remaining = 1;
            if (remaining > LONG_MAX) remaining = LONG_MAX;
            Device->timer->Start(gTimerId, static_cast<long>(remaining), 0);
        }
        uint64_t earliest = 0;
        {
            TimeoutLock lock;
            earliest = EarliestDeadlineLocked();
        }
        // Armed for 500 while the list now holds 300, the loop goes round again for 300. With 500
        // or 700 it stops, since a countdown that fires too early merely leads to another pass.
        if (earliest == 0 || (deadline != 0 && earliest >= deadline)) return;
        deadline = earliest;
    }
}

// Removes position i from the time-out list. Needs the list mutex.
void RemoveAtLocked(int32_t i) {
    for (int32_t j = i; j + 1 < m_detector_id_timeout_num; j++) {
        gTimeoutList[j] = gTimeoutList[j + 1];
    }
    if (m_detector_id_timeout_num > 0) m_detector_id_timeout_num--;
}

// Needs the list mutex. Clearing the deadline also ends the watch on a run in progress. End uses
// this too, when total comes close to its limit.
void ResetLocked(__DEV_DETECTOR_LIST& detector) {
    detector.total = 0;
    detector.runCount = 0;
    detector.deadline = 0;
    detector.forecast = 0;
    detector.fpsCount = 0;
    detector.fpsStart = NowMs();
}

// Lists id by the deadline Begin has just written and arms the countdown. The caller must not hold
// the list mutex, which is taken here and again in ArmCountdown.
long DevDetector_StartCountdown(long id) {
    if (id < 0 || id >= DEV_DETECTOR_NUM_MAX) {
        DEV_LOGE("DETECTOR ID err");
        return -1;
    }
    long front = 0;
    uint64_t earliest = 0;
    {
        TimeoutLock lock;
        uint64_t deadline = gDetectors[id].deadline;
        int32_t lo = 0;
        int32_t hi = m_detector_id_timeout_num - 1;
        // Finds the first entry whose deadline is not earlier than the new one. With 0, 100, 300
        // listed and 200 to insert, mid 1 (100) sets lo to 2, mid 2 (300) sets hi to 1, and the
        // search ends with lo 2: 300 moves up and 200 takes its place. Among equal deadlines the
        // new id goes first.
        while (lo <= hi) {
            int32_t mid = (lo + hi) / 2;
            if (deadline <= gDetectors[gTimeoutList[mid]].deadline) {
                hi = mid - 1;
            } else {
                lo = mid + 1;
            }
        }
        if (lo >= DEV_DETECTOR_TIMEOUT_MAX) {
            DEV_LOGE("front err =[%d:%d]", lo, DEV_DETECTOR_TIMEOUT_MAX);
            lo = DEV_DETECTOR_TIMEOUT_MAX - 1;
        }
        for (int32_t j = m_detector_id_timeout_num; j > lo; j--) {
            if (j < DEV_DETECTOR_TIMEOUT_MAX) gTimeoutList[j] = gTimeoutList[j - 1];
        }
        gTimeoutList[lo] = id;
        m_detector_id_timeout_num++;
        // The count stays below the array size: on reaching it, it is cut back by one and the
        // entry in the last position drops off the list.
        if (m_detector_id_timeout_num >= DEV_DETECTOR_TIMEOUT_MAX) {
            DEV_LOGE("m_detector_id_timeout_num ID err =[%d:%d]", m_detector_id_timeout_num,
                     DEV_DETECTOR_TIMEOUT_MAX);
            m_detector_id_timeout_num = DEV_DETECTOR_TIMEOUT_MAX - 1;
        }
        front = gTimeoutList[0];
        earliest = EarliestDeadlineLocked();
    }
    if (!IdValid(front)) {
        DEV_LOGE("DETECTOR ID err %ld", front);
        return 0;
    }
    // Runs without forecast never move the countdown.
    if (earliest != 0) ArmCountdown(earliest);
    return 0;
}

// The countdown's callback: reports every watched run past its deadline once,
// then arms the countdown for the next deadline.
void DevDetector_TimerHandle(long, void*) {
    uint64_t smallest = kNoPending;
    uint64_t next = 0;  // deadline of the smallest remaining time
    {
        TimeoutLock lock;
        int32_t i = 0;
        while (i < m_detector_id_timeout_num) {
            long id = gTimeoutList[i];
            // Entries without a forecast are passed over but stay listed until End removes them.
            if (id < 0 || id >= DEV_DETECTOR_NUM_MAX || !Watched(gDetectors[id])) {
                i++;
                continue;
            }
            __DEV_DETECTOR_LIST& detector = gDetectors[id];
            uint64_t now = NowMs();
            // A run begun at 10000 with forecast 3000 has deadline 13000. A pass at 13005 reports
            // it with EXCEED 3005, which is the time since the start and not the time over the
            // forecast.
            if (now >= detector.deadline) {
                DEV_LOG_PRINT_AT(detector.stageFile, "", detector.stageLine, DEV_LOG_ERROR,
                                 DEV_LOG_GROUP_DRIFT, DevSettings_Tag(),
                                 "PERFORMANCE TIME OUT ERROR %4d  %4d[START][%s]FORECAST[%ld]"
                                 "EXCEED[%ld]MS[%s]",
                                 static_cast<int>(detector.pid), static_cast<int>(detector.tid),
                                 detector.startText, static_cast<long>(detector.forecast),
                                 static_cast<long>(now - detector.startTime), detector.trace);
                Device->system->ShowStack(detector.pid, detector.tid);
                // i is not advanced, because the next entry has moved into this position. With the
                // deadline cleared the run is not reported a second time, while its End still
                // measures from startTime.
                RemoveAtLocked(i);
                detector.deadline = 0;
                detector.forecast = 0;
                continue;
            }
            uint64_t remaining = detector.deadline - now;
            if (remaining < smallest) {
                smallest = remaining;
                next = detector.deadline;
            }
            i++;
        }
    }
    // Called after the block has released the list mutex, as ArmCountdown locks it itself.
    ArmCountdown(smallest < kNoPending ? next : 0);
}

// The checks of a frame count, logged under the caller's position: -1 or 0
// to return at once, 1 to go on.
int CheckFps(long id, const char* name, const DevSrcPos& at) {
    if (!Initialised()) {
        DEV_LOG_AT(at, DEV_LOG_ERROR, "DETECTOR Init err");
        return -1;
    }
    if (!IdValid(id)) {
        DEV_LOG_AT(at, DEV_LOG_ERROR, "DETECTOR id err");
        return -1;
    }
    if (!DevRecord_InUse(gDetectors[id])) {
        DEV_LOG_AT(at, DEV_LOG_ERROR, "DETECTOR Fps err");
        return -1;
    }
    if (name == nullptr) {
        DEV_LOG_AT(at, DEV_LOG_ERROR, "DETECTOR arg err");
        return 0;
    }
    return 1;
}

// Counts one frame and logs the rate every 60 frames.
long DevDetector_Fps(long id, const char* name) {
    const int checked = CheckFps(id, name, DEV_HERE);
    if (checked != 1) return checked;
    __DEV_DETECTOR_LIST& detector = gDetectors[id];
    bool windowFull = false;
    double rate = 0;
    {
        TimeoutLock lock;
        uint64_t now = NowMs();
        // The window opens with its own first frame and not with the end of the previous one, so a
        // pause between two windows does not lower the rate.
        if (detector.fpsCount == 0) detector.fpsStart = now;
        detector.fpsCount++;
        CopyShortText(detector.fpsName, name);
        if (detector.fpsCount >= kFpsFrames) {
            rate = kFpsFrames * 1000.0 / static_cast<double>(now - detector.fpsStart);
            detector.fpsCount = 0;
            windowFull = true;
        }
    }
    if (windowFull) DEV_LOGI("[%s]FPS: %f ", detector.fpsName, rate);
    return 0;
}

}  // namespace

long DevDetector_Init() {
    if (Initialised()) return 0;
    // The chain stops at the first failure and leaves the ids after it at 0, which the clean-up
    // below uses to destroy just what was made.
    bool created = Device->mutex->Create(&gTableMutex, DEV_TRACE("m_mutex_Id")) == 0 &&
                   Device->mutex->Create(&gTimeoutMutex, DEV_TRACE("m_mutexTimeout_Id")) == 0 &&
                   Device->timer->Create(&gTimerId, DevDetector_TimerHandle, nullptr,
                                         DEV_TRACE("m_timer_Id")) == 0;
    if (!created) {
        DEV_LOGE("Mutex Create  err");
        // Nothing stays registered, so that a later Init can try again.
        if (gTimerId != 0) Device->timer->Destroy(&gTimerId);
        if (gTimeoutMutex != 0) Device->mutex->Destroy(&gTimeoutMutex);
        if (gTableMutex != 0) Device->mutex->Destroy(&gTableMutex);
        return 0;
    }
    {
        TimeoutLock lock;
        memset(gDetectors, 0, sizeof(gDetectors));
        memset(gTimeoutList, 0, sizeof(gTimeoutList));
        m_detector_id_timeout_num = 0;
    }
    // Set last, once mutexes, timer and tables are ready. As long as it is 0, after a failed
    // attempt too, Create and Begin answer -1.
    gInitialised.store(1, std::memory_order_release);
    return 0;
}

long DevDetector_Deinit() {
    if (!Initialised()) return 0;
    // Held for the count alone, because Report and Destroy lock the table mutex themselves. The
    // report lists the detectors whose owners have not destroyed them.
    LockModuleMutex(gTableMutex);
    size_t live = DevRegistry_CountLive(gDetectors);
    UnlockModuleMutex(gTableMutex);
    if (live > 0) Device->detector->Report();
    DevRegistry_DestroyAll<DEV_DETECTOR_NUM_MAX>(Device->detector->Destroy);
    // Not before DestroyAll, since DevDetector_Destroy clears nothing once the module counts as
    // uninitialised.
    gInitialised.store(0, std::memory_order_release);
    {
        TimeoutLock lock;
        m_detector_id_timeout_num = 0;
        memset(gDetectors, 0, sizeof(gDetectors));
        memset(gTimeoutList, 0, sizeof(gTimeoutList));
    }
    // Waits for a time-out pass that is still running.
    if (gTimerId != 0) Device->timer->Destroy(&gTimerId);
    // The mutexes outlive the timer, because a pass that is still running locks gTimeoutMutex.
    if (gTimeoutMutex != 0) Device->mutex->Destroy(&gTimeoutMutex);
    if (gTableMutex != 0) Device->mutex->Destroy(&gTableMutex);
    return 0;
}

// The table mutex is held from the search for a slot until the slot is marked as used, so two
// threads cannot be given the same one. *id is written only when a new slot was found.
long DevDetector_Create(long* id, const char* file, unsigned int line, unsigned long,
                        unsigned long, const char* name) {
    LockModuleMutex(gTableMutex);
    long slot = 0;
    bool duplicate = false;
    if (!Initialised()) {
        DEV_LOGE("DETECTOR Init err");
    } else if (id == nullptr) {
        // no id to write: ends as a create without id
    } else if (!DevRegistry_CheckCreate(gDetectors, id, DEV_HERE, "DETECTOR ")) {
        duplicate = true;
    } else {
        slot = DevRegistry_FreeSlot(gDetectors);
        if (slot != 0) {
            TimeoutLock lock;
            __DEV_DETECTOR_LIST& detector = gDetectors[slot];
            uint64_t now = NowMs();
            // Begin sets the start again; until then an End would measure from the creation.
            detector.startTime = now;
            detector.endTime = now;
            detector.fpsStart = now;
            Device->time->GetTimeStr(detector.startText);
            detector.total = 0;
            detector.maximum = 0;
            detector.runCount = 0;
            detector.deadline = 0;
            detector.forecast = 0;
            detector.fpsCount = 0;
            detector.fpsEnable = 0;
            // The largest value, so that the first finished run becomes the minimum.
            detector.minimum = UINT64_MAX;
            *id = slot;
            DevRecord_SetTrace(detector, id, file, line, name);
            // Published after the other fields and with release order, because Begin and End test
            // DevRecord_InUse without taking the table mutex.
            __atomic_store_n(&detector.inUse, 1, __ATOMIC_RELEASE);
        }
    }
    UnlockModuleMutex(gTableMutex);
    if (duplicate) return 0;  // the caller keeps its detector
    if (slot == 0) {
        DEV_LOGE("Create ID err");
        return -1;
    }
    return 0;
}

// Returns 0 whatever it finds. The pointer kept in the record is read through as well, so the id
// variable it points to must still exist. Clearing takes both mutexes: the table mutex keeps out
// Create and the report, the list mutex the time-out pass.
long DevDetector_Destroy(long* id) {
    LockModuleMutex(gTableMutex);
    if (Initialised()) {
        if (id == nullptr) {
            DEV_LOGE("Detector id err");
        } else if (!IdValid(*id)) {
            DEV_LOGE("DETECTOR id err%0.f", static_cast<double>(*id));
        } else if (gDetectors[*id].pId == nullptr) {
            // never created: left alone
        } else if (!IdValid(*gDetectors[*id].pId)) {
            DEV_LOGE("DETECTOR id err%0.f", static_cast<double>(*id));
        } else {
            {
                TimeoutLock lock;
                memset(&gDetectors[*id], 0, sizeof(gDetectors[*id]));
            }
            *id = 0;
        }
    }
    UnlockModuleMutex(gTableMutex);
    return 0;
}

long DevDetector_Begin(long id, const char* file, unsigned int line, unsigned long pid,
                       unsigned long tid, const char* trace, unsigned long forecast) {
    if (!Initialised()) {
        DEV_LOGE("DETECTOR Init err");
        return -1;
    }
    if (!IdValid(id)) {
        DEV_LOGE("DETECTOR id err[%ld]", id);
        return -1;
    }
    if (!DevRecord_InUse(gDetectors[id])) {
        DEV_LOGE("DETECTOR Begin err[%ld]", id);
        return -1;
    }
    // A null trace starts no run, yet returns 0.
    if (trace == nullptr) {
        DEV_LOGE("DETECTOR arg err");
        return 0;
    }
    __DEV_DETECTOR_LIST& detector = gDetectors[id];
    {
        TimeoutLock lock;
        detector.pid = pid;
        detector.tid = tid;
        const char* base = file ? __DevLog_NoDirFileName(file) : nullptr;
        snprintf(detector.stageFile, sizeof(detector.stageFile), "%s", base ? base : "");
        detector.stageLine = line;
        CopyShortText(detector.trace, trace);
        detector.startTime = NowMs();
        Device->time->GetTimeStr(detector.startText);
        // A forecast of 0 gives deadline 0: the run is timed and listed but not watched. With a
        // start at 12000 and a forecast of 1000 the deadline is 13000.
        detector.deadline = forecast > 0 ? detector.startTime + forecast : 0;
        detector.forecast = forecast;
        detector.running = 1;
    }
    DEV_LOG_PRINT_AT(detector.stageFile, "", detector.stageLine, DEV_LOG_INFO,
                     DEV_LOG_GROUP_DRIFT, DevSettings_Tag(),
                     "PERFORMANCE START %4d  %4d[%s]FORECAST[%ld]MS[%s]", static_cast<int>(pid),
                     static_cast<int>(tid), detector.startText, static_cast<long>(forecast),
                     detector.trace);
    // Comes after the block because it takes the list mutex itself, and after the deadline was
    // written because that decides the place in the list.
    DevDetector_StartCountdown(id);
    return 0;
}

// Returns the duration in ms. A refused call returns 0 too, which cannot be told from a run
// shorter than one millisecond.
long DevDetector_End(long id) {
    if (!Initialised()) {
        DEV_LOGE("DETECTOR Init err");
        return 0;
    }
    if (!IdValid(id)) {
        DEV_LOGE("DETECTOR id err[%ld]", id);
        return 0;
    }
    if (!DevRecord_InUse(gDetectors[id])) {
        DEV_LOGE("DETECTOR End err[%ld]", id);
        return 0;
    }
    __DEV_DETECTOR_LIST& detector = gDetectors[id];
    uint64_t duration = 0;
    double average = 0;
    double maximum = 0;
    double minimum = 0;
    bool countFrame = false;
    {
        TimeoutLock lock;
        detector.endTime = NowMs();
        duration = detector.endTime - detector.startTime;
        detector.total += duration;
        detector.runCount++;
        if (duration > detector.maximum) detector.maximum = duration;
        if (duration < detector.minimum) detector.minimum = duration;
        // The three figures are copied before ResetLocked may clear total and runCount, so the
        // line logged below still describes this run.
        average = static_cast<double>(detector.total) / detector.runCount;
        maximum = static_cast<double>(detector.maximum);
        minimum = static_cast<double>(detector.minimum);
        if (detector.total >= kTotalLimit) ResetLocked(detector);
        // Searches on after a hit, because two Begin calls without an End between them list the
        // same id twice.
        for (int32_t i = 0; i < m_detector_id_timeout_num;) {
            if (gTimeoutList[i] == id) {
                RemoveAtLocked(i);
            } else {
                i++;
            }
        }
        // The countdown stays armed: it finds nothing due and re-arms.
        detector.deadline = 0;
        detector.forecast = 0;
        detector.running = 0;
        countFrame = detector.fpsEnable == 0;
    }
    DEV_LOG_PRINT_AT(detector.stageFile, "", detector.stageLine, DEV_LOG_INFO,
                     DEV_LOG_GROUP_DRIFT, DevSettings_Tag(),
                     "PERFORMANCE END   %4d  %4d[%s]ACTUAL[%.2f] AVG:[%.2f] MAX:[%.2f] "
                     "MIN:[%.2f][%s]",
                     static_cast<int>(detector.pid), static_cast<int>(detector.tid),
                     detector.startText, static_cast<double>(duration), average, maximum, minimum,
                     detector.trace);
    // Unless the caller counts frames itself, each finished run counts as one frame under its
    // trace text. The call stands outside the block because DevDetector_Fps locks the list mutex.
    if (countFrame) DevDetector_Fps(id, detector.trace);
    return static_cast<long>(duration);
}

// A run in progress stays listed but loses its deadline, so the time-out pass skips it until the
// next Begin.
long DevDetector_Reset(long id) {
    if (!Initialised()) {
        DEV_LOGE("DETECTOR Init err");
        return -1;
    }
    if (!IdValid(id)) {
        DEV_LOGE("DETECTOR id err");
        return -1;
    }
    if (!DevRecord_InUse(gDetectors[id])) {
        DEV_LOGE("DETECTOR Reset err");
        return -1;
    }
    TimeoutLock lock;
    ResetLocked(gDetectors[id]);
    return 0;
}

// The entry for callers. Setting fpsEnable stops End from counting, so a detector's frames are not
// counted twice; it stays set until the detector is destroyed.
long __DevDetector_Fps(long id, const char* name) {
    const int checked = CheckFps(id, name, DEV_HERE);
    if (checked != 1) return checked;
    {
        TimeoutLock lock;
        gDetectors[id].fpsEnable = 1;
    }
    return DevDetector_Fps(id, name);
}

long DevDetector_Report() {
    if (!Initialised()) {
        DEV_LOGE("NOT INIT");
        return -1;
    }
    DevRegistry_Banner(DEV_HERE, "DETECTOR", true);
    // With both mutexes held, no slot appears or goes away and no field changes while the list is
    // printed.
    LockModuleMutex(gTableMutex);
    {
        TimeoutLock lock;
        for (long i = 0; i < DEV_DETECTOR_NUM_MAX; i++) {
            const __DEV_DETECTOR_LIST& detector = gDetectors[i];
            if (!DevRecord_Live(detector)) continue;
            // Without a finished run since Create or the last reset the count is 0; dividing by 1
            // then gives an average of 0.
            uint64_t runs = detector.runCount != 0 ? detector.runCount : 1;
            DEV_LOGI("[---DETECTOR " DEV_RECORD_FMT
                     "[%s]MAX[%ldMS]MIN[%ldMS]AVG[%ldMS]RUN[%ld]FPS NAME[%s]FPS EN[%d]---]",
                     DEV_RECORD_ARGS(i, detector), detector.trace,
                     static_cast<long>(detector.maximum), static_cast<long>(detector.minimum),
                     static_cast<long>(detector.total / runs), static_cast<long>(detector.running),
                     detector.fpsName, static_cast<int>(detector.fpsEnable));
        }
    }
    UnlockModuleMutex(gTableMutex);
    DevRegistry_Banner(DEV_HERE, "DETECTOR", false);
    return 0;
}

// Filled by position, so the order must match the members of __DEV_DETECTOR. The frame entry is
// __DevDetector_Fps; the plain DevDetector_Fps is reached from there and from End.
const __DEV_DETECTOR m_dev_detector = {
    DevDetector_Init,  DevDetector_Deinit, DevDetector_Create,
    DevDetector_Destroy, DevDetector_Begin, DevDetector_End,
    DevDetector_Reset, __DevDetector_Fps,  DevDetector_Report,
};
