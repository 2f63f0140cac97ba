// Byte messages between processes over System V message queues.
#pragma once

#include "dev_settings.h"

#define DEV_IPC_TEXT_MAX 8188  // a message's text is shorter than this
#define DEV_IPC_MSG_TYPE 1

DEV_API long DevIpc_Init();
DEV_API long DevIpc_Create(long* id, long key, char const* file, unsigned int line,
                           unsigned long pid, unsigned long tid, char const* name);
DEV_API long DevIpc_Destroy(long* id);
DEV_API long DevIpc_Send(long id, unsigned char* data, long size);
DEV_API long DevIpc_Receive(long id, unsigned char* buffer, long size);

struct __DEV_IPC {
    long (*Init)();
    long (*Create)(long*, long, char const*, unsigned int, unsigned long, unsigned long,
                   char const*);
    long (*Destroy)(long*);
    long (*Send)(long, unsigned char*, long);
    long (*Receive)(long, unsigned char*, long);
};

extern DEV_API const __DEV_IPC m_dev_ipc;
