/*
 * Runs the generator as a child process on a parameter file written for each run, and records one
 * single-worker replay as a text file that later callers share. The recording goes through a topic
 * of one partition and is dumped by kcat. Its size is checked twice on the way, first against the
 * tweets of the data set and then against the lines of the dump.
 */
#include "generator_run.hpp"

#include <fstream>
#include <iostream>
#include <optional>

namespace bench {

ChildExit run_generator(Context& context, const DataSet& set, const std::string& topic, const ReplaySettings& settings,
                        const std::string& log_name, int timeout_minutes) {
    const std::string params = context.work_file(log_name + ".params");
    {
        // The inner scope ends the stream's life, which closes the file before the generator is
        // started on it.
        std::ofstream out(params);
        out << "tweets_path " << set.tweets << "\ncascades_path " << set.cascades << "\ntweets_index_path " << set.dir
            << "/tweets.idx\ncascades_index_path " << set.dir << "/cascades.idx\ntime_acceleration_factor "
            << settings.acceleration << "\ncascade_random_start_time_range " << settings.start_range_minutes
            << "\nmax_number_of_cascades " << settings.in_flight << "\nnumber_of_threads " << settings.workers
            << "\nkafka_topic " << topic << "\nkafka_brokers " << context.broker.bootstrap() << '\n';
        if (!out) throw std::runtime_error("cannot write \"" + params + "\"");
    }
    ChildOptions options;
    options.environment = {{"GENERATOR_SEED", generator_seed}};
    options.stdout_path = context.work_file(log_name + ".out");
    options.stderr_path = context.work_file(log_name + ".err");
    return run_checked({context.program("generator"), params}, std::chrono::minutes(timeout_minutes), options);
}

const ReplayStream& replay_stream(Context& context) {
    // Set only by the last step below, so a recording that throws leaves it empty and the next
    // call starts again on a fresh topic.
    static std::optional<ReplayStream> stream;
    if (stream) return *stream;
    ReplayStream made;
    made.set = synth_set(context, context.scale.replay_cascades, 3);
    std::cerr << "bench: recording the generator's events for " << made.set.tweet_count << " tweets\n";
    const std::string topic = fresh_topic("render");
    // One partition keeps the events in a single order, which the dump then follows.
    context.broker.create_topics({topic}, 1);
    // Also the warm-up of the replay figures: it builds the data set's index files when they are missing.
    run_generator(context, made.set, topic, {}, "render");
    // The topic is new and has one writer, so its end offset is the number of events delivered.
    made.events = context.broker.end_offset(topic);
    if (made.events != made.set.tweet_count)
        throw std::runtime_error("the generator delivered " + std::to_string(made.events) + " of " +
                                 std::to_string(made.set.tweet_count) + " tweets");
    made.path = context.work_file("replay-events.txt");
    ChildOptions options;
    options.stdout_path = made.path;
    options.stderr_path = context.work_file("render-dump.err");
    run_checked({"kcat", "-C", "-b", context.broker.bootstrap(), "-t", topic, "-o", "beginning", "-e", "-q", "-f",
                 "%k\t%s\n"},
                std::chrono::minutes(10), options);
    // One line per event holds only while no key or payload contains a line break.
    if (count_lines(made.path) != made.events)
        throw std::runtime_error("kcat wrote " + std::to_string(count_lines(made.path)) + " lines for " +
                                 std::to_string(made.events) + " events");
    context.broker.delete_topics({topic});
    stream = made;
    return *stream;
}

}  // namespace bench
