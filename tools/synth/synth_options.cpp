/*
 * Turns the command line into a SynthOptions and produces the help text. A table binds each option
 * name to the field it sets, and both the parser and the list of option names are driven by that
 * table. The parser checks each value as it meets it, then checks combinations once all arguments
 * are read, so the order of options does not matter for those. Bad input is reported as
 * std::invalid_argument. The help text is written by hand, so a new option needs an entry in the
 * table and a line there.
 */
#include "tools/synth/synth_options.hpp"

#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

namespace virelle::synth {

namespace {

// Marked noreturn because the parsers below call it as the last step of a failed check and rely on
// it to throw.
[[noreturn]] void bad_value(const std::string& option, const std::string& text, const std::string& expected) {
    throw std::invalid_argument("invalid value \"" + text + "\" for " + option + ": expected " + expected);
}

// Both bounds are inclusive. from_chars takes no leading blank or plus sign, and no minus sign for
// an unsigned type, so "-1" is refused instead of wrapping to a huge number.
std::uint64_t parse_whole(const std::string& option, const std::string& text, std::uint64_t low,
                          std::uint64_t high) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    const std::string expected = "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    // Each test catches a different input: ptr != end finds trailing text, as in "12x", where
    // parsing stops at the x, and ec reports text without digits or a value beyond 64 bits.
    if (text.empty() || ec != std::errc{} || ptr != end || value < low || value > high)
        bad_value(option, text, expected);
    return value;
}

// A finite number; `check` states the accepted range and returns whether the value is in it.
double parse_number(const std::string& option, const std::string& text, const std::string& expected,
                    const std::function<bool(double)>& check) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars also accepts "inf" and "nan", so finiteness is tested before the range check. An
    // infinity would otherwise pass a check such as x > 0.
    if (text.empty() || ec != std::errc{} || ptr != end || !std::isfinite(value) || !check(value))
        bad_value(option, text, expected);
    return value;
}

const std::string positive = "a number greater than 0";

using Setter = std::function<void(const std::string& option, const std::string& value)>;

// Every option, bound to the field of `o` that it sets.
struct OptionTable {
    // Options that take a value. The setter receives the option name as well, so that its error
    // can quote it.
    std::map<std::string, Setter> valued;
    // Options without a value: being present sets the bool pointed to.
    std::map<std::string, bool*> flags;
};

// The setters and flag pointers refer to `o` itself, so the table must not be used after `o` is
// gone, and what it sets lands in that object and not in a copy.
OptionTable option_table(SynthOptions& o) {
    OptionTable table;
    table.valued = {
        {"--out", [&](auto&, auto& v) {
             // An empty path is refused here because the field would otherwise count as given:
             // later tests only ask whether the optional holds a value.
             if (v.empty()) throw std::invalid_argument("invalid value \"\" for --out: expected a folder");
             o.out = v;
         }},
        {"--cascades", [&](auto& n, auto& v) { o.cascades = parse_whole(n, v, 1, 1'000'000'000'000ULL); }},
        {"--seed", [&](auto& n, auto& v) { o.seed = parse_whole(n, v, 0, UINT64_MAX); }},
        {"--alpha", [&](auto& n, auto& v) { o.model.alpha = parse_number(n, v, "a number greater than 1", [](double x) { return x > 1; }); }},
        {"--beta", [&](auto& n, auto& v) { o.model.beta = parse_number(n, v, "a number >= 0", [](double x) { return x >= 0; }); }},
        {"--n-star", [&](auto& n, auto& v) { o.model.n_star = parse_number(n, v, "a number >= 0", [](double x) { return x >= 0; }); }},
        {"--c", [&](auto& n, auto& v) { o.model.c = parse_number(n, v, positive, [](double x) { return x > 0; }); }},
        {"--theta", [&](auto& n, auto& v) { o.model.theta = parse_number(n, v, positive, [](double x) { return x > 0; }); }},
        {"--max-duration", [&](auto& n, auto& v) {
             // The bounds are stated twice, in the text for the user and in the check, and must be
             // changed together.
             o.model.max_duration = parse_number(n, v, "a number from 1 to 1e15 (seconds)",
                                                 [](double x) { return x >= 1 && x <= 1e15; });
         }},
        {"--max-events", [&](auto& n, auto& v) { o.model.max_events = parse_whole(n, v, 1, 100'000'000); }},
        {"--min-size", [&](auto& n, auto& v) { o.min_size = parse_whole(n, v, 1, 100'000'000); }},
        {"--stats-size", [&](auto& n, auto& v) { o.stats_size = parse_whole(n, v, 1, 100'000'000); }},
        {"--in", [&](auto&, auto& v) {
             if (v.empty()) throw std::invalid_argument("invalid value \"\" for --in: expected a folder");
             o.in = v;
         }},
        {"--terminated", [&](auto& n, auto& v) { o.terminated = parse_whole(n, v, 1, UINT64_MAX); }},
        {"--time-unit", [&](auto& n, auto& v) {
             // Both ends are accepted, so 0.001 and 1e9 are valid. Zero and negative units fall
             // outside.
             o.time_unit = parse_number(n, v, "a number of seconds from 1e-3 to 1e9",
                                        [](double x) { return x >= 1e-3 && x <= 1e9; });
         }},
    };
    // --help and -h point to the same field, so either spelling has the same effect.
    table.flags = {
        {"--two-columns", &o.two_columns},   {"--tricky-messages", &o.tricky_messages},
        {"--blank-lines", &o.blank_lines},   {"--no-final-newline", &o.no_final_newline},
        {"--stats", &o.stats},               {"--help", &o.help},
        {"-h", &o.help},
    };
    return table;
}

}  // namespace

std::vector<std::string> synth_option_names() {
    // Exists only so that the table has fields to bind to; no setter is called and no flag is set.
    SynthOptions unused;
    const OptionTable table = option_table(unused);
    std::vector<std::string> names;
    // Names come out sorted within each group, those with a value first, because std::map iterates
    // in key order.
    for (const auto& entry : table.valued) names.push_back(entry.first);
    for (const auto& entry : table.flags) names.push_back(entry.first);
    return names;
}

// A repeated option is applied each time, so the last value wins, but an invalid earlier one still
// throws.
SynthOptions parse_synth_options(const std::vector<std::string>& args) {
    SynthOptions o;
    const OptionTable table = option_table(o);
    const auto& valued = table.valued;
    const auto& flags = table.flags;

    // Remembers which names appeared. The fields alone cannot tell, since --seed 1 leaves the same
    // value as no --seed at all.
    std::set<std::string> given;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        // Splits at the first '=' only, so --out=a=b gives the value "a=b". Names with a single
        // dash are not split, which makes "-h=1" an unknown option.
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        given.insert(name);
        if (const auto flag = flags.find(name); flag != flags.end()) {
            // Tests that a value was attached, not that it has text, so "--stats=" is refused too.
            if (value) throw std::invalid_argument("option " + name + " takes no value");
            *flag->second = true;
        } else if (const auto setter = valued.find(name); setter != valued.end()) {
            if (!value) {
                if (i + 1 == args.size()) throw std::invalid_argument("option " + name + " needs a value");
                // Takes the next argument whatever it looks like and steps past it, so that the
                // loop does not read it as an option. "--out --stats" therefore names a folder
                // "--stats".
                value = args[++i];
            }
            setter->second(name, *value);
        } else {
            // Quotes the argument as typed, including any "=value" part that was cut from name. i
            // has not moved on this path.
            throw std::invalid_argument("unknown option \"" + args[i] + "\"");
        }
    }

    // Checks between options.
    if (!(o.model.alpha > 1 + o.model.beta)) {
        // The bound itself is refused: with alpha 2.5 and beta 1.5, the mean of m^1.5 under a
        // density falling as m^-2.5 integrates 1/m, which has no finite value. A stream prints the
        // numbers without the trailing zeros of std::to_string.
        std::ostringstream message;
        message << "--alpha " << o.model.alpha << " must be greater than 1 + --beta (" << 1 + o.model.beta
                << "): otherwise the mean offspring count is infinite";
        throw std::invalid_argument(message.str());
    }
    // --max-events caps the size of a cascade, so no draw could reach a larger minimum and every
    // one would be repeated up to the draw limit. Equal values are allowed.
    if (o.min_size > o.model.max_events)
        throw std::invalid_argument("--min-size " + std::to_string(o.min_size) + " is larger than --max-events " +
                                    std::to_string(o.model.max_events));
    if (o.in) {
        if (!o.stats) throw std::invalid_argument("--in names a data set to describe: give --stats with it");
        // What draws or writes a data set has nothing to do with one that is read.
        for (const char* drawing : {"--out", "--cascades", "--seed", "--alpha", "--beta", "--n-star", "--c", "--theta",
                                    "--max-duration", "--max-events", "--min-size", "--two-columns",
                                    "--tricky-messages", "--blank-lines", "--no-final-newline"}) {
            // Judged by presence, not by value: --in with --seed 1 is refused although 1 is the
            // default. --stats-size, --terminated and --time-unit are absent from the list because
            // describing a data set uses them.
            if (given.count(drawing) != 0)
                throw std::invalid_argument(std::string(drawing) + " draws or writes cascades, but --in reads them: "
                                            "leave it out");
        }
    }
    // --in needs no mention here, since the check above has already made it require --stats.
    if (o.terminated && !o.stats)
        throw std::invalid_argument("--terminated is judged against the cascades --stats describes: give --stats with it");
    // --help alone is a complete request, so it is exempt from this check. The checks before it
    // make no such exception.
    if (!o.help && !o.out && !o.stats)
        throw std::invalid_argument("nothing to do: give --out DIR to write a data set, --stats to describe it, or both");
    return o;
}

std::string synth_usage(const std::string& program) {
    // Supplies the model defaults shown below, so those follow the struct. The defaults of the run
    // and file layout options, such as 1000 cascades, are written into the text and must be kept
    // equal to the initializers in SynthOptions by hand, as must the "7 days" beside the maximum
    // duration.
    const ModelParams d;
    std::ostringstream out;
    out << "Usage: " << program << " --out DIR [options]\n"
        << "       " << program << " --stats --in DIR [--stats-size N] [--terminated S] [--time-unit S]\n"
        << "Draws retweet cascades (a marked Hawkes process with a power-law memory kernel) and writes\n"
        << "DIR/tweets.csv (time, magnitude[, message]) and DIR/cascades.csv (first,last 1-based tweet\n"
        << "positions), each cascade's tweets contiguous and in time order, its root at time 0.\n"
        << "The same options and seed give byte-identical files.\n"
        << "\nRun:\n"
        << "  --out DIR           folder of the two files (created if missing); optional with --stats\n"
        << "  --cascades N        number of cascades (default 1000)\n"
        << "  --seed S            seed of the random draws, 0 to 2^64-1 (default 1)\n"
        << "  --stats             print counts and quantiles of sizes, durations, gaps between consecutive\n"
        << "                      tweets of a cascade, each cascade's longest gap, and magnitudes\n"
        << "  --stats-size N      --stats also describes the cascades of at least N tweets (default 10)\n"
        << "  --in DIR            with --stats: describe the data set in DIR (tweets.csv, cascades.csv, any\n"
        << "                      layout the generator reads; --time-unit as its seconds_per_time_unit) instead\n"
        << "                      of drawing one, and advise a terminated that keeps its cascades of at least\n"
        << "                      --stats-size tweets whole\n"
        << "  --terminated S      with --stats: how many cascades of at least --stats-size tweets a collector\n"
        << "                      with terminated=S would cut (with the advice)\n"
        << "\nModel:\n"
        << "  --alpha A           magnitude power-law exponent, density ~ m^-A on m >= 1 (default " << d.alpha << ")\n"
        << "  --beta B            mean direct retweets grow as m^B (default " << d.beta << ")\n"
        << "  --n-star N          branching factor: mean direct retweets of an event (default " << d.n_star << ")\n"
        << "  --c SECONDS         memory kernel cut-off time (default " << d.c << ")\n"
        << "  --theta T           memory kernel ~ (t + c)^-(1+T) (default " << d.theta << ")\n"
        << "  --max-duration S    keep events less than S seconds after the root (default " << d.max_duration
        << ", 7 days)\n"
        << "  --max-events N      keep a cascade's first N events (default " << d.max_events << ")\n"
        << "  --min-size N        draw cascades of fewer than N events again (default 1)\n"
        << "\nFile layout:\n"
        << "  --time-unit S       seconds per unit of the time column, e.g. 60 for minutes (default 1)\n"
        << "  --two-columns       no message column (header 'time,magnitude')\n"
        << "  --tricky-messages   messages with commas, quotes, braces, backslashes, blanks, empty ones\n"
        << "  --blank-lines       empty and blank lines between records and after the last one\n"
        << "  --no-final-newline  the last line of each file has no line end\n"
        << "  --help              print this text\n";
    return out.str();
}

}  // namespace virelle::synth
