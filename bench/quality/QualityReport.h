// The bench's output: a table per figure group on standard output, the same
// figures in one JSON document for a later run to compare against.
#pragma once

#include <stdio.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quality {

class Table {
  public:
    // A table titled title, its first column naming the rows.
    Table(std::string title, std::string rowName, std::vector<std::string> columns);
    void row(const std::string& name, const std::vector<double>& values);
    void print(FILE* out) const;
    // {row: {column: value}}; NaN (not measured) becomes null.
    nlohmann::json json() const;

  private:
    std::string mTitle, mRowName;
    std::vector<std::string> mColumns;
    std::vector<std::pair<std::string, std::vector<double>>> mRows;
};

// Milliseconds since start.
double MillisecondsSince(const std::chrono::steady_clock::time_point& start);

}  // namespace quality
