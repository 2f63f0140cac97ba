#include "dev_ipc.h"

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/types.h>
#if !defined(__ANDROID__)
#include <sys/ipc.h>
#include <sys/msg.h>
#endif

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

#if defined(__ANDROID__)
// The phone's security policy refuses System V message queues to camera
// processes: every call fails as refused, and the operations answer with
// their error lines.
int QueueOpen(uint32_t, bool) {
    errno = ENOSYS;
    return -1;
}
int QueueRemove(int) {
    errno = ENOSYS;
    return -1;
}
int QueueSend(int, const DevIpc_Message*, size_t) {
    errno = ENOSYS;
    return -1;
}
ssize_t QueueReceive(int, DevIpc_Message*, size_t) {
    errno = ENOSYS;
    return -1;
}
#else
// Read-write for the owner; exclusive fails with EEXIST when the key has a queue.
int QueueOpen(uint32_t key, bool exclusive) {
    return msgget(static_cast<key_t>(key), IPC_CREAT | (exclusive ? IPC_EXCL : 0) | 0600);
}
int QueueRemove(int queue) {
    return msgctl(queue, IPC_RMID, nullptr);
}
// Without waiting: a full queue fails at once rather than blocking the sender.
int QueueSend(int queue, const DevIpc_Message* message, size_t size) {
    return msgsnd(queue, message, size, IPC_NOWAIT);
}
// Without waiting: an empty queue fails at once.
ssize_t QueueReceive(int queue, DevIpc_Message* message, size_t size) {
    return msgrcv(queue, message, size, DEV_IPC_MSG_TYPE, IPC_NOWAIT);
}
#endif

// The queue of key, created when missing; created tells whether this call made it.
int GetQueue(uint32_t key, bool* created) {
    int queue = QueueOpen(key, true);
    *created = queue >= 0;
    if (queue < 0 && errno == EEXIST) queue = QueueOpen(key, false);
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
    const uint32_t queueKey = static_cast<uint32_t>(key);
    bool created = false;
    int queue = GetQueue(queueKey, &created);
    // The first queue of a namespace gets id 0, which no caller could use or
    // remove; a queue this call has just made is made again under another id.
    if (queue == 0 && created) {
        QueueRemove(queue);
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
    int result = QueueRemove(static_cast<int>(*id));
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
    if (QueueSend(static_cast<int>(id), &message, static_cast<size_t>(size)) != 0) {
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
    ssize_t received = QueueReceive(static_cast<int>(id), &message, static_cast<size_t>(size));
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
