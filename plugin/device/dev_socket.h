// Socket placeholder: the table answers with fixed results and moves no data.
#pragma once

#include "dev_settings.h"

// Register accepts such a function but drops it, so it is not called from here.
typedef void (*DevSocket_Callback)(int, int);

DEV_API long DevSocket_Init();
DEV_API long DevSocket_Deinit();
DEV_API long DevSocket_Handler();
DEV_API long DevSocket_Register(int* socket, DevSocket_Callback callback);
// Gives -1 for a negative number and 0 for any other, even one that was not handed out before.
DEV_API long DevSocket_Close(int socket);
DEV_API long DevSocket_Status(int* socket);
// Returns -1 in every case and leaves *socket as it was.
DEV_API long DevSocket_Connect(int* socket, unsigned char* address, unsigned short, unsigned short,
                               unsigned char, char const* file, unsigned int line,
                               unsigned long pid, unsigned long tid, char const* name);
DEV_API long DevSocket_Send(int socket, unsigned char* data, int size);
// The buffer stays untouched and the result is 0, so the caller must not read data from it.
DEV_API long DevSocket_Recv(int socket, unsigned char* buffer, int size);

// Has no member in __DEV_SOCKET, so it is called by name.
DEV_API long DevSocket_Keeplive(int socket);
// Process entry hooks; nothing runs behind them.
DEV_API void proc_main_device(int argument);
DEV_API void proc_main_task(int argument);

// A new member needs its function at the same position in the m_dev_socket initialiser.
struct __DEV_SOCKET {
    long (*Init)();
    long (*Deinit)();
    long (*Handler)();
    long (*Register)(int*, DevSocket_Callback);
    long (*Close)(int);
    long (*Status)(int*);
    long (*Connect)(int*, unsigned char*, unsigned short, unsigned short, unsigned char,
                    char const*, unsigned int, unsigned long, unsigned long, char const*);
    long (*Send)(int, unsigned char*, int);
    long (*Recv)(int, unsigned char*, int);
};

extern DEV_API const __DEV_SOCKET m_dev_socket;
