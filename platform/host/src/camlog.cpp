/*
 * Keeps a copy of each message sent in one process-wide list under a mutex, for callers to read
 * back or clear.
 */
#include <camlog/camlog.h>

#include <mutex>

namespace camlog {
namespace {
std::mutex gMutex;
std::vector<std::string>& Messages() {
    // Never deleted, so the list outlives static destruction.
    static std::vector<std::string>* messages = new std::vector<std::string>();
    return *messages;
}
}  // namespace

int send_message_to_mqs(char* message, int) {
    if (message == nullptr) return -1;
    std::lock_guard<std::mutex> lock(gMutex);
    Messages().emplace_back(message);
    return 0;
}

std::vector<std::string> sent_messages() {
    std::lock_guard<std::mutex> lock(gMutex);
    return Messages();
}

void clear_messages() {
    std::lock_guard<std::mutex> lock(gMutex);
    Messages().clear();
}

}  // namespace camlog
