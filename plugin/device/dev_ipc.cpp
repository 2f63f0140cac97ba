#include "dev_ipc.h"

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include "device.h"

namespace {

struct DevIpc_Message {
    long type;  // always DEV_IPC_MSG_TYPE
    unsigned char text[DEV_IPC_TEXT_MAX];
};

// Callers name no queue by 0; the platform's ids are ints.
bool IdUsable(long id) {
    return id > 0 && id <= INT_MAX;
}

// The queue of key, created when missing; created tells whether this call made it.
int GetQueue(key_t key, bool* created) {
    int queue = msgget(key, IPC_CREAT | IPC_EXCL | 0600);
    *created = queue >= 0;
    if (queue < 0 && errno == EEXIST) queue = msgget(key, IPC_CREAT | 0600);
    return queue;
}

}  // namespace

long DevIpc_Init() {
    return 0;
}

long DevIpc_Create(long* id, long key, char const*, unsigned int, unsigned long, unsigned long,
                   char const*) {
    if (id == nullptr) {
        DEV_LOGE("IPC id err");
        return -1;
    }
    const key_t queueKey = static_cast<key_t>(static_cast<uint32_t>(key));
    bool created = false;
    int queue = GetQueue(queueKey, &created);
    // The first queue of a namespace gets id 0, which no caller could use or
    // remove; a queue this call has just made is made again under another id.
    if (queue == 0 && created) {
        msgctl(queue, IPC_RMID, nullptr);
        queue = GetQueue(queueKey, &created);
    }
    if (queue <= 0) {
        DEV_LOGE("IPC Create id err%li", static_cast<long>(queue));
        return -1;
    }
    *id = queue;
    return 0;
}

long DevIpc_Destroy(long* id) {
    if (id == nullptr || !IdUsable(*id)) {
        DEV_LOGE("IPC id err");
        return -1;
    }
    int result = msgctl(static_cast<int>(*id), IPC_RMID, nullptr);
    *id = -1;
    if (result != 0) {
        DEV_LOGE("IPC Destroy err");
        return -1;
    }
    return 0;
}

long DevIpc_Send(long id, unsigned char* data, long size) {
    if (data == nullptr) {
        DEV_LOGE("Send data err");
        return 0;
    }
    if (size < 0 || size >= DEV_IPC_TEXT_MAX) {
        DEV_LOGE("Send data Size err");
        return 0;
    }
    if (!IdUsable(id)) {
        DEV_LOGE("IPC id err");
        return 0;
    }
    DevIpc_Message message;
    message.type = DEV_IPC_MSG_TYPE;
    memcpy(message.text, data, static_cast<size_t>(size));
    // A full queue fails at once rather than blocking the sender.
    if (msgsnd(static_cast<int>(id), &message, static_cast<size_t>(size), IPC_NOWAIT) != 0) {
        DEV_LOGE("Send data Size err");
        return 0;
    }
    return size;
}

long DevIpc_Receive(long id, unsigned char* buffer, long size) {
    if (buffer == nullptr) {
        DEV_LOGE("Receive data err");
        return 0;
    }
    if (size < 0 || size >= DEV_IPC_TEXT_MAX) {
        DEV_LOGE("Receive data Size err");
        return 0;
    }
    if (!IdUsable(id)) {
        DEV_LOGE("IPC id err");
        return 0;
    }
    DevIpc_Message message;
    ssize_t received = msgrcv(static_cast<int>(id), &message, static_cast<size_t>(size),
                              DEV_IPC_MSG_TYPE, IPC_NOWAIT);
    if (received < 0) {
        DEV_LOGE("Receive data Size err");
        return 0;
    }
    memcpy(buffer, message.text, static_cast<size_t>(received));
    return static_cast<long>(received);
}

const __DEV_IPC m_dev_ipc = {
    DevIpc_Init, DevIpc_Create, DevIpc_Destroy, DevIpc_Send, DevIpc_Receive,
};
