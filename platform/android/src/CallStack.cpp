// Another thread's stack is taken by signalling that thread: its handler
// records the return addresses with backtrace() and wakes the requester,
// which then symbolises them with the dynamic loader's information.
#include <utils/CallStack.h>

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <errno.h>
#include <execinfo.h>
#include <inttypes.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

namespace android {
namespace {

constexpr int kMaxFrames = 64;
constexpr int kAnswerTimeoutMs = 1000;

int CaptureSignal() { return SIGRTMIN + 6; }

pid_t OwnTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// One remote capture at a time; the handler publishes through gDone.
std::mutex gCaptureMutex;
std::atomic<pid_t> gTarget{0};
void* gFrames[kMaxFrames];
int gFrameCount = 0;
sem_t gDone;

void CaptureHandler(int) {
    int savedErrno = errno;
    if (gTarget.load(std::memory_order_acquire) == OwnTid()) {
        gFrameCount = backtrace(gFrames, kMaxFrames);
        gTarget.store(0, std::memory_order_release);
        sem_post(&gDone);
    }
    errno = savedErrno;
}

// A capture signal that arrives after the library is unloaded is ignored
// instead of entering a handler that is no longer mapped.
struct HandlerRemoval {
    std::atomic<bool> installed{false};
    ~HandlerRemoval() {
        if (installed.load()) signal(CaptureSignal(), SIG_IGN);
    }
};
HandlerRemoval gHandlerRemoval;

void InstallHandlerOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        gHandlerRemoval.installed.store(true);
        void* warmUp[2];
        backtrace(warmUp, 2);  // loads the unwinder outside any signal handler
        sem_init(&gDone, 0, 0);
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_handler = CaptureHandler;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(CaptureSignal(), &action, nullptr);
    });
}

bool WaitAnswer() {
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += kAnswerTimeoutMs / 1000;
    deadline.tv_nsec += (kAnswerTimeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (sem_timedwait(&gDone, &deadline) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// The kernel returns from a signal handler through a trampoline whose code
// is fixed; a frame pointing at it marks the end of the handler's frames.
bool IsSignalTrampoline(const void* address) {
#if defined(__x86_64__)
    static const unsigned char kCode[] = {0x48, 0xc7, 0xc0, 0x0f, 0x00, 0x00, 0x00, 0x0f, 0x05};
#elif defined(__aarch64__)
    static const unsigned char kCode[] = {0x68, 0x11, 0x80, 0xd2, 0x01, 0x00, 0x00, 0xd4};
#else
    static const unsigned char kCode[] = {0};
    return false;
#endif
    Dl_info info;
    if (dladdr(address, &info) == 0) return false;  // not mapped code: do not read it
    return memcmp(address, kCode, sizeof(kCode)) == 0;
}

bool InCaptureMachinery(const void* address) {
    Dl_info info;
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
    static Dl_info self;
    static const bool haveSelf = dladdr(reinterpret_cast<void*>(&CaptureHandler), &self) != 0;
    if (haveSelf && info.dli_fbase == self.dli_fbase) return true;
    const char* base = strrchr(info.dli_fname, '/');
    base = base ? base + 1 : info.dli_fname;
    return strncmp(base, "libtsan", 7) == 0 || strncmp(base, "libasan", 7) == 0 ||
           strncmp(base, "libubsan", 8) == 0;
}

// Frames of the handler (and of a sanitizer's signal machinery) sit above the
// interrupted code.
int FirstInterruptedFrame(void* const* frames, int count) {
    for (int i = 0; i < count; i++) {
        if (IsSignalTrampoline(frames[i])) return i + 1;
    }
    int first = 0;
    while (first < count - 1 && InCaptureMachinery(frames[first])) first++;
    return first;
}

// Function symbols of one file's full symbol table, which names functions the
// dynamic symbol table leaves out (hidden and static ones).
struct SymbolTable {
    struct Symbol {
        uintptr_t start;
        uintptr_t size;
        std::string name;
    };
    bool absolute = false;  // an executable linked at fixed addresses
    std::vector<Symbol> symbols;  // sorted by start

    const Symbol* find(uintptr_t address) const {
        auto it = std::upper_bound(symbols.begin(), symbols.end(), address,
                                   [](uintptr_t a, const Symbol& s) { return a < s.start; });
        if (it == symbols.begin()) return nullptr;
        --it;
        return (address < it->start + std::max<uintptr_t>(it->size, 1)) ? &*it : nullptr;
    }
};

SymbolTable LoadSymbolTable(const char* path) {
    SymbolTable table;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return table;
    struct stat st;
    void* map = MAP_FAILED;
    if (fstat(fd, &st) == 0 && st.st_size > static_cast<off_t>(sizeof(Elf64_Ehdr))) {
        map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    }
    close(fd);
    if (map == MAP_FAILED) return table;
    const size_t size = static_cast<size_t>(st.st_size);
    const auto* bytes = static_cast<const unsigned char*>(map);
    const auto* header = static_cast<const Elf64_Ehdr*>(map);
    const bool valid = memcmp(header->e_ident, ELFMAG, SELFMAG) == 0 &&
                       header->e_ident[EI_CLASS] == ELFCLASS64 &&
                       header->e_shoff + uint64_t(header->e_shnum) * sizeof(Elf64_Shdr) <= size;
    if (valid) {
        table.absolute = header->e_type == ET_EXEC;
        const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes + header->e_shoff);
        for (unsigned i = 0; i < header->e_shnum; i++) {
            const Elf64_Shdr& section = sections[i];
            if (section.sh_type != SHT_SYMTAB || section.sh_link >= header->e_shnum) continue;
            const Elf64_Shdr& strings = sections[section.sh_link];
            if (section.sh_offset + section.sh_size > size ||
                strings.sh_offset + strings.sh_size > size) {
                continue;
            }
            const auto* symbols = reinterpret_cast<const Elf64_Sym*>(bytes + section.sh_offset);
            const size_t count = section.sh_size / sizeof(Elf64_Sym);
            for (size_t k = 0; k < count; k++) {
                const Elf64_Sym& symbol = symbols[k];
                if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_value == 0 ||
                    symbol.st_name >= strings.sh_size) {
                    continue;
                }
                const char* name = reinterpret_cast<const char*>(bytes + strings.sh_offset +
                                                                  symbol.st_name);
                table.symbols.push_back({static_cast<uintptr_t>(symbol.st_value),
                                         static_cast<uintptr_t>(symbol.st_size),
                                         std::string(name, strnlen(name, strings.sh_size -
                                                                             symbol.st_name))});
            }
        }
        std::sort(table.symbols.begin(), table.symbols.end(),
                  [](const SymbolTable::Symbol& a, const SymbolTable::Symbol& b) {
                      return a.start < b.start;
                  });
    }
    munmap(map, size);
    return table;
}

// Tables are kept while the library is loaded and released with it: a plugin
// that is loaded and unloaded again leaves nothing behind.
const SymbolTable& SymbolTableOf(const char* path) {
    static std::mutex mutex;
    static std::map<std::string, SymbolTable> tables;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = tables.find(path);
    if (it == tables.end()) it = tables.emplace(path, LoadSymbolTable(path)).first;
    return it->second;
}

std::string Describe(size_t index, void* address, bool isReturnAddress) {
    uintptr_t pc = reinterpret_cast<uintptr_t>(address);
    // A return address points after the call; look up the call itself.
    uintptr_t lookup = (isReturnAddress && pc > 0) ? pc - 1 : pc;
    Dl_info info;
    memset(&info, 0, sizeof(info));
    char line[1024];
    if (dladdr(reinterpret_cast<void*>(lookup), &info) == 0 || info.dli_fname == nullptr) {
        snprintf(line, sizeof(line), "#%02zu pc %016" PRIxPTR "  <unknown>", index, pc);
        return line;
    }
    uintptr_t rel = pc - reinterpret_cast<uintptr_t>(info.dli_fbase);
    std::string symbol;
    uintptr_t offset = 0;
    const SymbolTable& table = SymbolTableOf(info.dli_fname);
    const uintptr_t fileLookup = table.absolute ? lookup : lookup - (pc - rel);
    if (const SymbolTable::Symbol* found = table.find(fileLookup)) {
        symbol = found->name;
        offset = (table.absolute ? pc : rel) - found->start;
    } else if (info.dli_sname != nullptr) {
        symbol = info.dli_sname;
        offset = pc - reinterpret_cast<uintptr_t>(info.dli_saddr);
    } else {
        snprintf(line, sizeof(line), "#%02zu pc %016" PRIxPTR "  %s", index, rel, info.dli_fname);
        return line;
    }
    int status = 0;
    char* demangled = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
    const char* name = (status == 0 && demangled != nullptr) ? demangled : symbol.c_str();
    snprintf(line, sizeof(line), "#%02zu pc %016" PRIxPTR "  %s (%s+%" PRIuPTR ")", index, rel,
             info.dli_fname, name, offset);
    free(demangled);
    return line;
}

}  // namespace

CallStack::CallStack() = default;
CallStack::~CallStack() = default;

void CallStack::clear() { mFrames.clear(); }

void CallStack::update(int32_t ignoreDepth, pid_t tid) {
    clear();
    void* frames[kMaxFrames];
    int count = 0;
    int first = 0;
    if (tid == CURRENT_THREAD || tid == OwnTid()) {
        count = backtrace(frames, kMaxFrames);
        while (first < count - 1 && InCaptureMachinery(frames[first])) first++;  // this function
    } else {
        InstallHandlerOnce();
        std::lock_guard<std::mutex> lock(gCaptureMutex);
        while (sem_trywait(&gDone) == 0) {
        }  // an answer that came too late last time
        gTarget.store(tid, std::memory_order_release);
        if (syscall(SYS_tgkill, getpid(), tid, CaptureSignal()) != 0) {
            gTarget.store(0, std::memory_order_release);
            mFrames.push_back("<no such thread>");
            return;
        }
        if (!WaitAnswer()) {
            gTarget.store(0, std::memory_order_release);
            mFrames.push_back("<thread did not answer>");
            return;
        }
        count = gFrameCount;
        memcpy(frames, gFrames, sizeof(void*) * static_cast<size_t>(count));
        first = FirstInterruptedFrame(frames, count);
    }
    first += ignoreDepth > 0 ? ignoreDepth : 0;
    for (int i = first; i < count; i++) {
        // The interrupted frame of a remote capture holds the exact pc.
        bool isReturnAddress = !(tid != CURRENT_THREAD && tid != OwnTid() && i == first);
        mFrames.push_back(Describe(static_cast<size_t>(i - first), frames[i], isReturnAddress));
    }
}

void CallStack::print(Printer& printer) const {
    for (const std::string& frame : mFrames) printer.printLine(frame.c_str());
}

}  // namespace android
