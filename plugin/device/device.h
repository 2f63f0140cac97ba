// The device table: the runtime's start and stop, and one operation table
// per module. Every caller, the modules included, goes through Device.
#pragma once

#include <unistd.h>

#include "dev_detector.h"
#include "dev_file.h"
#include "dev_image.h"
#include "dev_ipc.h"
#include "dev_libPool.h"
#include "dev_log.h"
#include "dev_memoryPool.h"
#include "dev_msg.h"
#include "dev_mutex.h"
#include "dev_pthread.h"
#include "dev_pthreadPool.h"
#include "dev_queue.h"
#include "dev_semaphore.h"
#include "dev_settings.h"
#include "dev_socket.h"
#include "dev_string.h"
#include "dev_system.h"
#include "dev_test.h"
#include "dev_time.h"
#include "dev_timer.h"
#include "dev_verified.h"


// m_device fills these slots by position, so the order here and there must agree. The module
// tables have distinct types, so swapping two of them fails to compile, but Init, Handler and
// Deinit share one type and a swap among them would go unnoticed.
struct __DEVICE {
    void (*Init)();
    void (*Handler)();
    void (*Deinit)();
    const __DEV_LOG* log;
    const __DEV_TEST* test;
    const __DEV_SYSTEM* system;
    const __DEV_TIME* time;
    const __DEV_FILE* file;
    const __DEV_IMAGE* image;
    const __DEV_DETECTOR* detector;
    const __DEV_PTHREAD* pthread;
    const __DEV_MUTEX* mutex;
    const __DEV_SEMAPHORE* semaphore;
    const __DEV_MSG* msg;
    const __DEV_QUEUE* queue;
    const __DEV_PTHREADPOOL* pthreadPool;
    const __DEV_MEMORYPOOL* memoryPool;
    const __DEV_VERIFIED* verified;
    const __DEV_TIMER* timer;
    const __DEV_IPC* ipc;
    const __DEV_SOCKET* socket;
    const __DEV_SETTINGS* settings;
    const __DEV_LIBPOOL* libPool;
};

// Three functions and twenty module tables make 23 slots. A slot added at the end and counted
// here, but not filled in m_device, would be null.
static_assert(sizeof(__DEVICE) == 23 * sizeof(void*), "device table slots");

// Each device_Init needs its own device_Deinit, since only the stop that matches the last open
// start shuts the modules down.
DEV_API void device_Init();
DEV_API void device_Handler();
DEV_API void device_Deinit();

extern DEV_API const __DEVICE* Device;

// The creation trace every create or allocate operation ends with.
#define DEV_TRACE(name) \
    __FILE__, static_cast<unsigned int>(__LINE__), static_cast<unsigned long>(getpid()), \
        DevSystem_Tid(), (name)
