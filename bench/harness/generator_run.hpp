// Running the generator program on a data set, to a topic of the broker.
#pragma once

#include <string>

#include "child_process.hpp"
#include "context.hpp"
#include "data_sets.hpp"

namespace bench {

struct ReplaySettings {
    int workers = 1;
    double acceleration = 1e12;        // time_acceleration_factor; 1e12 makes every wait 0
    double start_range_minutes = 10;   // cascade_random_start_time_range
    // Cascades in flight per worker. More than the default 10 keeps the simulated clock of a long replay well
    // inside the collector's 32-bit times. It costs the replay figures some speed: the cascades in flight reach
    // more tweets than the default tweet cache holds (10 pages of 1000), so pages are read again (about 3.3
    // tweets read per tweet sent on the replay data set, against 1.3 with 10 in flight).
    int in_flight = 100;
};

// The seed the harness gives every generator run, so that each replay of a data set sends the same events.
inline constexpr const char* generator_seed = "20240601";

// Writes the parameter file and runs the generator to its end (it exits once every message is delivered);
// throws when it fails or takes longer than `timeout_minutes`. Output goes to <work>/<log_name>.out/.err.
ChildExit run_generator(Context& context, const DataSet& set, const std::string& topic, const ReplaySettings& settings,
                        const std::string& log_name, int timeout_minutes = 20);

// The generator's events of one replay of the fixed replay data set (1 worker), as a kcat input file
// ("key\tpayload" lines), made once per harness run.
struct ReplayStream {
    DataSet set;
    std::string path;
    std::int64_t events = 0;
};
const ReplayStream& replay_stream(Context& context);

}  // namespace bench
