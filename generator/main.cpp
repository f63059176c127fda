// The generator: replays a recorded data set of tweet cascades as a live stream of tweet events.
//
// Usage: generator params_file

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include "generator/client_log.hpp"
#include "generator/event.hpp"
#include "generator/params.hpp"
#include "generator/replay_metrics.hpp"
#include "generator/replay_preparation.hpp"
#include "generator/replay_progress.hpp"
#include "generator/replay_report.hpp"
#include "generator/replay_setup.hpp"
#include "generator/replay_worker.hpp"
#include "generator/signal_stop.hpp"
#include "text/terminal_text.hpp"

namespace {

using namespace std::chrono_literals;

constexpr const char* program = "generator";

// One whole line per write, so that lines written at the same time by other threads (the client's log) never
// interleave with it. Lines quote files, parameters and what the client said: all of it is escaped.
void report(const std::string& line) {
  std::cerr << (std::string(program) + ": " + virelle::terminal_text(line) + "\n") << std::flush;
}

std::string message_of(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

int run_generator(const std::string& params_path) {
  // Before any thread starts: every thread then leaves SIGINT and SIGTERM to this one, which turns the first into a
  // stop request.
  std::stop_source stop;
  const virelle::SignalStop signals(stop, program);

  // The run's only seed: GENERATOR_SEED when it is set, so that a run can be repeated; else one draw from the
  // random device.
  const auto fixed_seed = virelle::generator_seed_from_environment();
  virelle::RandomEngine engine(fixed_seed ? *fixed_seed : std::random_device{}());

  const virelle::Params params(params_path);
  std::cout << params << std::endl << std::endl << std::endl;
  if (params.unconverted) report("warning: " + virelle::unconverted_value_warning(params_path, *params.unconverted));
  virelle::check_time_acceleration_factor(params.time_acceleration_factor);
  virelle::check_start_range(params);
  const auto progress_interval = virelle::seconds_from_environment(virelle::progress_interval_variable, 10s);
  const auto stop_delivery_limit = virelle::seconds_from_environment(virelle::stop_delivery_variable, 30s);

  // Bound before the data files are read, so that an address in use stops the run at once.
  virelle::ReplayProgress progress(params.number_of_threads);
  std::unique_ptr<virelle::ReplayMetrics> metrics;
  if (const auto setting = virelle::metrics_setting_from_environment())
    metrics = std::make_unique<virelle::ReplayMetrics>(*setting, progress, params.time_acceleration_factor,
                                                       stop.get_token());

  // The order in which the workers replay the cascades, each taking its fold of it.
  virelle::ReplayPlan plan;
  try {
    plan = virelle::prepare_replay(params, engine, std::cout, std::cerr, stop.get_token());
  } catch (const virelle::replay_stopped&) {
    // Only a signal stops the run this early.
    report(virelle::stop_before_replay_line(signals.received()));
    return 128 + signals.received();
  }
  if (params.number_of_threads == 0) return EXIT_SUCCESS;

  const virelle::ReplayOutline outline{plan.tweets, plan.cascades, params.number_of_threads,
                                       params.time_acceleration_factor, virelle::estimated_replay_span(plan, params)};
  report(virelle::start_line(outline));

  virelle::kafka::ProblemLines client_problems(std::cerr, std::string(program) + ": ");
  virelle::kafka::ClientLog client_log(client_problems, params.kafka_brokers);
  virelle::ReplayShared shared{stop, progress, client_log, stop_delivery_limit};
  const auto start = std::chrono::steady_clock::now();
  const auto snapshot = [&] {
    return virelle::ReplaySnapshot{progress.delivered.load(), progress.cascades_begun.load(), progress.simulated_time(),
                                   std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                                   progress.produced.load()};
  };
  const auto report_progress = [&] {
    report(virelle::progress_line(outline, snapshot(),
                                  virelle::delivery_obstacle(client_log.last_problem(), params.kafka_brokers)));
  };

  std::exception_ptr failure;
  if (metrics) metrics->replayStarted();
  try {
    virelle::run_replay_workers(params, plan.index_table, engine, shared, progress_interval, report_progress);
  } catch (...) {
    failure = std::current_exception();
  }
  if (const int signal_number = signals.received(); signal_number != 0) {
    if (failure) report(message_of(failure));
    report(virelle::stop_line(signal_number, outline, progress.delivered.load(), progress.not_delivered(),
                              std::chrono::duration<double>(stop_delivery_limit).count(),
                              !shared.give_up.load()));
    return 128 + signal_number;
  }
  if (failure) {
    // How far the replay got, then the error itself, last as for any other error.
    report(virelle::error_stop_line(outline, progress.delivered.load(), progress.not_delivered()));
    std::rethrow_exception(failure);
  }
  report(virelle::summary_line(outline, snapshot()));
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::cout << "Usage : " << virelle::terminal_text(argc > 0 && argv[0] != nullptr ? argv[0] : program)
              << " params_file" << std::endl;
    return EXIT_SUCCESS;
  }
  // Any error ends the run; it is reported on the standard error and by the exit status.
  try {
    return run_generator(argv[1]);
  } catch (const std::exception& error) {
    report(error.what());
    return EXIT_FAILURE;
  }
}
