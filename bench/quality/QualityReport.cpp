/*
 * Collects named rows of figures and renders them twice, as aligned text and as JSON. Rows are
 * stored as given and matched to the columns by position only when output is made, so a short row
 * shows its missing cells as not measured and surplus values are ignored.
 */
#include "QualityReport.h"

#include <math.h>

#include <algorithm>

namespace quality {

Table::Table(std::string title, std::string rowName, std::vector<std::string> columns)
    : mTitle(std::move(title)), mRowName(std::move(rowName)), mColumns(std::move(columns)) {}

void Table::row(const std::string& name, const std::vector<double>& values) {
    mRows.emplace_back(name, values);
}

void Table::print(FILE* out) const {
    // The name column fits its longest entry, so all rows are needed before the first line is
    // printed.
    size_t first = mRowName.size();
    for (const auto& r : mRows) first = std::max(first, r.first.size());
    std::vector<size_t> widths;
    for (const std::string& c : mColumns) widths.push_back(std::max<size_t>(c.size(), 8));
    fprintf(out, "  %s\n  %-*s", mTitle.c_str(), int(first), mRowName.c_str());
    for (size_t i = 0; i < mColumns.size(); ++i) fprintf(out, "  %*s", int(widths[i]), mColumns[i].c_str());
    fprintf(out, "\n");
    for (const auto& r : mRows) {
        fprintf(out, "  %-*s", int(first), r.first.c_str());
        for (size_t i = 0; i < mColumns.size(); ++i) {
            const double v = i < r.second.size() ? r.second[i] : NAN;
            // Only NaN becomes a dash; an infinite PSNR is printed as inf. Large values trade
            // decimals for width: 123.456 prints as 123.5, 99.5 as 99.500.
            if (std::isnan(v))
                fprintf(out, "  %*s", int(widths[i]), "-");
            else
                fprintf(out, "  %*.*f", int(widths[i]), fabs(v) >= 100 ? 1 : 3, v);
        }
        fprintf(out, "\n");
    }
    fprintf(out, "\n");
}

nlohmann::json Table::json() const {
    nlohmann::json rows = nlohmann::json::object();
    for (const auto& r : mRows) {
        nlohmann::json row = nlohmann::json::object();
        for (size_t i = 0; i < mColumns.size(); ++i) {
            const double v = i < r.second.size() ? r.second[i] : NAN;
            // JSON has no infinity, so that becomes null along with NaN.
            row[mColumns[i]] = std::isfinite(v) ? nlohmann::json(v) : nlohmann::json();
        }
        rows[r.first] = row;
    }
    return rows;
}

double MillisecondsSince(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace quality
