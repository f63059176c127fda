// Figures as the harness reports them: each measured quantity over the runs, the ratio to its anchor and the
// goal it is judged against; printed as one table and written as JSON.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace bench {

// The values of one quantity, one per run.
struct Series {
    std::string unit;
    std::vector<double> values;

    double median() const;  // of the values (mean of the middle two for an even count); throws when empty
    double min() const;
    double max() const;
};

struct Goal {
    enum class Kind { at_most, at_least, within };
    Kind kind = Kind::at_most;
    double bound = 0;  // at_most / at_least: the bound of the ratio; within: the largest |ratio - 1|
    std::string text;  // as the table shows it, e.g. "ratio <= 5"

    bool met_by(double ratio) const noexcept;
};

struct Figure {
    std::string id;            // "1", "3a", "7 (1e5)"
    std::string name;          // what is measured
    std::string ours_what;     // e.g. "index build"
    std::string anchor_what;   // e.g. "wc -l"
    Series ours;
    Series anchor;
    Series ratio;              // per run: ours against the anchor of the same run
    Goal goal;
    std::vector<std::string> notes;  // counts, sizes and settings worth knowing

    // Both series measure in `unit`.
    void set_unit(const std::string& unit) {
        ours.unit = unit;
        anchor.unit = unit;
    }
    // Judged on the median ratio.
    bool met() const { return goal.met_by(ratio.median()); }
};

struct Report {
    std::string mode;     // "full" or "quick"
    int runs = 0;
    std::string broker;
    double seconds = 0;   // the whole harness run
    std::vector<Figure> figures;
    std::vector<std::string> failures;  // figures that could not be measured, with the reason
};

// The table: figure, ours, anchor, ratio (median, min and max over the runs), goal and verdict.
void print_table(std::ostream& out, const Report& report);
// The same as JSON.
void write_json(const std::string& path, const Report& report);

// Formats a value with about four significant digits and a unit ("12.3 ms", "1.23 M/s", ...).
std::string human(double value, const std::string& unit);

}  // namespace bench
