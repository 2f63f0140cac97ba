// The one exception type of the host: its text is what the user reads.
#pragma once

#include <stdexcept>
#include <string>

namespace capbokeh {

class HostError : public std::runtime_error {
  public:
    explicit HostError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace capbokeh
