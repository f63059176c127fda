// Command line of synth.
#pragma once

#include "tools/synth/cascade_model.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace virelle::synth {

struct SynthOptions {
    ModelParams model;
    std::uint64_t cascades = 1000;
    std::uint64_t seed = 1;
    std::uint64_t min_size = 1;    // smaller cascades are drawn again
    double time_unit = 1.0;        // seconds per unit of the time column
    std::optional<std::filesystem::path> out;
    bool two_columns = false;
    bool tricky_messages = false;
    bool blank_lines = false;
    bool no_final_newline = false;
    bool stats = false;
    std::uint64_t stats_size = 10; // --stats also describes the cascades of at least this many events
    // --stats describes the data set in this folder (tweets.csv, cascades.csv) instead of drawing one.
    std::optional<std::filesystem::path> in;
    // --stats also says how many of the cascades of at least stats_size events this termination delay cuts.
    std::optional<std::uint64_t> terminated;
    bool help = false;
};

// Parses the arguments after the program name ("--name value" or "--name=value"). Throws
// std::invalid_argument whose message names the offending option and value.
SynthOptions parse_synth_options(const std::vector<std::string>& args);

// Every option name the parser accepts (for checking that --help documents them all).
std::vector<std::string> synth_option_names();

// The --help text, listing every option with its default.
std::string synth_usage(const std::string& program);

}  // namespace virelle::synth
