/*
 * Answers the socket calls with fixed results and moves no data. Init and Deinit only flip one
 * atomic flag, which Register and Connect read; Close, Send and Recv look at nothing but the sign
 * of the socket number, so they act the same before Init.
 */
#include "dev_socket.h"

#include <stdint.h>

#include "device.h"

namespace {

uint8_t gInitialised = 0;

bool Initialised() {
    return __atomic_load_n(&gInitialised, __ATOMIC_ACQUIRE) != 0;
}

}  // namespace

long DevSocket_Init() {
    __atomic_store_n(&gInitialised, 1, __ATOMIC_RELEASE);
    return 0;
}

long DevSocket_Deinit() {
    __atomic_store_n(&gInitialised, 0, __ATOMIC_RELEASE);
    return 0;
}

long DevSocket_Handler() {
    return 0;
}

// Both arguments are ignored: on success the callback is not kept and nothing is written through
// the pointer.
long DevSocket_Register(int*, DevSocket_Callback) {
    if (!Initialised()) {
        DEV_LOGE("SOCKET ERR");
        return -1;
    }
    return 0;
}

long DevSocket_Close(int socket) {
    if (socket < 0) {
        DEV_LOGE("SOCKET ERR");
        return -1;
    }
    return 0;
}

// Reports failure for every socket, whether or not Init has run.
long DevSocket_Status(int*) {
    return -1;
}

// No transport stands behind the table: nothing ever connects.
long DevSocket_Connect(int*, unsigned char*, unsigned short, unsigned short, unsigned char,
                       char const*, unsigned int, unsigned long, unsigned long, char const*) {
    if (!Initialised()) DEV_LOGE("SOCKET ERR");
    return -1;
}

long DevSocket_Send(int socket, unsigned char*, int) {
    if (socket < 0) DEV_LOGE("SOCKET ERR");
    return 0;
}

long DevSocket_Recv(int socket, unsigned char*, int) {
    if (socket < 0) DEV_LOGE("SOCKET ERR");
    return 0;
}

long DevSocket_Keeplive(int) {
    return 0;
}

void proc_main_device(int) {}

void proc_main_task(int) {}

// Filled by position, so the order must match __DEV_SOCKET; Init, Deinit and Handler share one
// signature, and the compiler would accept them swapped.
const __DEV_SOCKET m_dev_socket = {
    DevSocket_Init,   DevSocket_Deinit,  DevSocket_Handler, DevSocket_Register, DevSocket_Close,
    DevSocket_Status, DevSocket_Connect, DevSocket_Send,    DevSocket_Recv,
};
