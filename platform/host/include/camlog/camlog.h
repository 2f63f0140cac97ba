// Camera log service: short failure notices sent to a message queue. On a
// desktop the notices are collected.
#pragma once

#include <string>
#include <vector>

namespace camlog {

int send_message_to_mqs(char* message, int flags);

// Desktop controls, for tests and tools.
std::vector<std::string> sent_messages();
void clear_messages();

}  // namespace camlog
