/*
 * Turns a Report into a console table and a JSON file. Both take median, min and max from Series,
 * which sorts a copy of its values on each call, and both ask Figure for the verdict, so they
 * judge a figure alike. The table rounds through human and number for reading, while the JSON
 * keeps up to ten significant digits and the value of each run. An empty series makes either
 * output throw, so a figure needs values for ours, anchor and ratio before it is reported.
 */
#include "results.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace bench {

namespace {

// Works on its own copy, so the caller's values keep their run order for the "runs" array of the
// JSON. The empty check guards front(), back() and the middle index, which are undefined on an
// empty vector.
std::vector<double> sorted(std::vector<double> values) {
    if (values.empty()) throw std::logic_error("a series with no value");
    std::sort(values.begin(), values.end());
    return values;
}

// Uses fewer decimals as the magnitude grows: 123.4 gives "123", 12.34 gives "12.3", 1.234 gives
// "1.23" and 0.1234 gives "0.123". The format is chosen before rounding, so 9.999 prints as
// "10.00".
std::string number(double value) {
    char text[64];
    const double magnitude = std::fabs(value);
    // Zero is caught here because it would otherwise reach the last branch and print as "0.000".
    if (magnitude >= 100 || value == 0) std::snprintf(text, sizeof text, "%.0f", value);
    else if (magnitude >= 10) std::snprintf(text, sizeof text, "%.1f", value);
    else if (magnitude >= 1) std::snprintf(text, sizeof text, "%.2f", value);
    else std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// Each of the three values is scaled by itself, so one range may mix prefixes: a median of 0.95 s
// shows as "950 ms" beside a maximum of "1.20 s".
std::string range(const Series& series) {
    return human(series.median(), series.unit) + " [" + human(series.min(), series.unit) + " .. " +
           human(series.max(), series.unit) + "]";
}

std::string ratio_text(const Series& ratio) {
    auto fixed = [](double value) {
        char text[32];
        std::snprintf(text, sizeof text, value < 10 ? "%.3f" : "%.1f", value);
        return std::string(text);
    };
    return fixed(ratio.median()) + " [" + fixed(ratio.min()) + " .. " + fixed(ratio.max()) + "]";
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
            // there and be escaped as a control character. With it, bytes from 0x80 up pass
            // through unchanged.
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// JSON has no spelling for NaN or infinity, so both become null.
std::string json_number(double value) {
    if (!std::isfinite(value)) return "null";
    std::ostringstream out;
    // The stream's default of six digits would turn 1234567.891 into 1.23457e+06; ten digits keep
    // it whole.
    out << std::setprecision(10) << value;
    return out.str();
}

void json_series(std::ostream& out, const Series& series, const std::string& what) {
    out << "{\"what\": " << json_string(what) << ", \"unit\": " << json_string(series.unit)
        << ", \"median\": " << json_number(series.median()) << ", \"min\": " << json_number(series.min())
        << ", \"max\": " << json_number(series.max()) << ", \"runs\": [";
    for (std::size_t i = 0; i < series.values.size(); ++i) out << (i ? ", " : "") << json_number(series.values[i]);
    out << "]}";
}

const char* goal_kind(Goal::Kind kind) {
    switch (kind) {
    case Goal::Kind::at_most: return "at_most";
    case Goal::Kind::at_least: return "at_least";
    case Goal::Kind::within: return "within";
    }
    return "?";
}

// Cuts `text` into lines of at most `width` characters at blanks.
std::vector<std::string> wrap(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    std::istringstream words(text);
    std::string word;
    std::string line;
    while (words >> word) {
        // The 1 is the joining blank: at width 32, a line of 27 still takes a word of 4 but not
        // one of 5. A word longer than the width gets a line of its own, uncut.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    // Empty text still yields one empty line, so the result has at least one element.
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

// With an even count the two middle values are averaged: 1, 2, 4, 9 has n = 4, so indexes 1 and 2
// give (2 + 4) / 2 = 3.
double Series::median() const {
    const auto values_sorted = sorted(values);
    const std::size_t n = values_sorted.size();
    return n % 2 == 1 ? values_sorted[n / 2] : (values_sorted[n / 2 - 1] + values_sorted[n / 2]) / 2;
}
double Series::min() const { return sorted(values).front(); }
double Series::max() const { return sorted(values).back(); }

// Bounds are inclusive; within and 0.25 accept ratios from 0.75 to 1.25. A NaN ratio fails each
// comparison and so misses the goal.
bool Goal::met_by(double ratio) const noexcept {
    switch (kind) {
    case Kind::at_most: return ratio <= bound;
    case Kind::at_least: return ratio >= bound;
    case Kind::within: return std::fabs(ratio - 1) <= bound;
    }
    return false;
}

// Times below one second switch to milliseconds, so 0.0123 with "s" gives "12.3 ms". Rates take
// decimal prefixes joined to the unit, so 250000 with "B/s" gives "250 kB/s"; smaller rates and
// other units are printed unscaled.
std::string human(double value, const std::string& unit) {
    if (unit == "s") {
        if (std::fabs(value) < 1) return number(value * 1000) + " ms";
        return number(value) + " s";
    }
    if (unit.ends_with("/s")) {
        if (value >= 1e6) return number(value / 1e6) + " M" + unit;
        if (value >= 1e3) return number(value / 1e3) + " k" + unit;
    }
    return number(value) + " " + unit;
}

void print_table(std::ostream& out, const Report& report) {
    constexpr std::size_t id_width = 8;
    constexpr std::size_t name_width = 34;
    constexpr std::size_t value_width = 40;
    constexpr std::size_t ratio_width = 24;
    // Pads but never cuts: text that fills its column or exceeds it gets one blank, which shifts
    // the rest of that row to the right.
    auto cell = [](const std::string& text, std::size_t width) {
        return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
    };
    out << "\nBenchmarks (" << report.mode << ", " << report.runs << (report.runs == 1 ? " run" : " runs each") << "; median [min .. max]; broker "
        << report.broker << ")\n\n";
    out << cell("#", id_width) << cell("figure", name_width) << cell("ours", value_width)
        << cell("anchor", value_width) << cell("ratio", ratio_width) << "goal\n";
    out << std::string(id_width + name_width + 2 * value_width + ratio_width + 24, '-') << '\n';
    for (const auto& figure : report.figures) {
        // Wrapping two short of the column keeps a gap before the next one.
        const auto name_lines = wrap(figure.name, name_width - 2);
        const std::string goal = figure.goal.text + (figure.met() ? "  met" : "  MISSED");
        std::vector<std::string> ours_lines{range(figure.ours), "(" + figure.ours_what + ")"};
        std::vector<std::string> anchor_lines{range(figure.anchor), "(" + figure.anchor_what + ")"};
        // Two rows are the minimum because ours and anchor each fill two lines, the range and its
        // description. A name of three lines adds a third row in which the other cells stay blank.
        const std::size_t rows = std::max<std::size_t>(name_lines.size(), 2);
        for (std::size_t row = 0; row < rows; ++row) {
            out << cell(row == 0 ? figure.id : "", id_width) << cell(row < name_lines.size() ? name_lines[row] : "", name_width)
                << cell(row < 2 ? ours_lines[row] : "", value_width) << cell(row < 2 ? anchor_lines[row] : "", value_width)
                << cell(row == 0 ? ratio_text(figure.ratio) : "", ratio_width) << (row == 0 ? goal : "") << '\n';
        }
        for (const auto& note : figure.notes) out << cell("", id_width) << "  " << note << '\n';
        out << '\n';
    }
    for (const auto& failure : report.failures) out << "NOT MEASURED: " << failure << '\n';
    // Failures stay outside the total: 9 goals met among 10 figures, with 2 failures, reads "9 of
    // 10 figures meet their goal; 2 could not be measured".
    std::size_t met = 0;
    for (const auto& figure : report.figures) met += figure.met() ? 1 : 0;
    out << met << " of " << report.figures.size() << " figures meet their goal";
    if (!report.failures.empty()) out << "; " << report.failures.size() << " could not be measured";
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.0f", report.seconds);
    out << " (harness ran " << seconds << " s)\n";
}

// Writes a neighbouring ".tmp" file and renames it over the target at the end, so an exception
// while writing leaves an earlier result in place.
void write_json(const std::string& path, const Report& report) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::string temporary = path + ".tmp";
    {
        // The enclosing block ends the stream's life, which flushes and closes the file before the
        // rename.
        std::ofstream out(temporary);
        if (!out) throw std::runtime_error("cannot write \"" + temporary + "\"");
        out << "{\n  \"mode\": " << json_string(report.mode) << ",\n  \"runs\": " << report.runs
            << ",\n  \"broker\": " << json_string(report.broker) << ",\n  \"seconds\": " << json_number(report.seconds)
            << ",\n  \"figures\": [";
        for (std::size_t i = 0; i < report.figures.size(); ++i) {
            const auto& figure = report.figures[i];
            out << (i ? "," : "") << "\n    {\"id\": " << json_string(figure.id) << ", \"figure\": " << json_string(figure.name)
                << ",\n     \"ours\": ";
            json_series(out, figure.ours, figure.ours_what);
            out << ",\n     \"anchor\": ";
            json_series(out, figure.anchor, figure.anchor_what);
            out << ",\n     \"ratio\": ";
            json_series(out, figure.ratio, "ours / anchor");
            out << ",\n     \"goal\": {\"text\": " << json_string(figure.goal.text) << ", \"kind\": "
                << json_string(goal_kind(figure.goal.kind)) << ", \"bound\": " << json_number(figure.goal.bound)
                << ", \"met\": " << (figure.met() ? "true" : "false") << "},\n     \"notes\": [";
            for (std::size_t n = 0; n < figure.notes.size(); ++n) out << (n ? ", " : "") << json_string(figure.notes[n]);
            out << "]}";
        }
        out << "\n  ],\n  \"not_measured\": [";
        for (std::size_t i = 0; i < report.failures.size(); ++i) out << (i ? ", " : "") << json_string(report.failures[i]);
        out << "]\n}\n";
        // Stream errors stick, so one test here catches a failure met by any of the insertions
        // above.
        if (!out) throw std::runtime_error("cannot write \"" + temporary + "\"");
    }
    std::filesystem::rename(temporary, path);
}

}  // namespace bench
