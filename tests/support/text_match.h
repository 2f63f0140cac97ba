// Matching log text that carries run-time numbers (timestamps, durations).
#pragma once

#include <ctype.h>

#include <string>
#include <vector>

namespace capbokeh_test {

// True when text equals pattern with each '#' standing for a decimal number
// (optionally negative); the numbers go to *numbers when given.
inline bool MatchNumbers(const std::string& text, const std::string& pattern,
                         std::vector<long>* numbers = nullptr) {
    size_t t = 0;
    for (size_t p = 0; p < pattern.size(); p++) {
        if (pattern[p] != '#') {
            if (t >= text.size() || text[t] != pattern[p]) return false;
            t++;
            continue;
        }
        const size_t start = t;
        if (t < text.size() && text[t] == '-') t++;
        const size_t digits = t;
        while (t < text.size() && isdigit(static_cast<unsigned char>(text[t]))) t++;
        if (t == digits) return false;
        if (numbers != nullptr) numbers->push_back(std::stol(text.substr(start, t - start)));
    }
    return t == text.size();
}

}  // namespace capbokeh_test
