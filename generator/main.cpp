// The generator: replays a recorded data set of tweet cascades as a live stream of tweet events.
//
// Usage: generator params_file

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "generator/params.hpp"
#include "generator/replay_preparation.hpp"
#include "generator/replay_setup.hpp"
#include "generator/replay_worker.hpp"

namespace {

int run_generator(const std::string& params_path) {
  // The run's only seed: GENERATOR_SEED when it is set, so that a run can be repeated; else one draw from the
  // random device.
  const auto fixed_seed = virelle::generator_seed_from_environment();
  virelle::RandomEngine engine(fixed_seed ? *fixed_seed : std::random_device{}());

  const virelle::Params params(params_path);
  std::cout << params << std::endl << std::endl << std::endl;
  if (params.unconverted) {
    std::cerr << "generator: warning: " << virelle::unconverted_value_warning(params_path, *params.unconverted)
              << std::endl;
  }
  virelle::check_time_acceleration_factor(params.time_acceleration_factor);

  // The order in which the workers replay the cascades, each taking its fold of it.
  const std::vector<std::uint32_t> index_table = virelle::prepare_replay(params, engine, std::cout);

  virelle::run_replay_workers(params, index_table, engine);
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::cout << "Usage : " << (argc > 0 && argv[0] != nullptr ? argv[0] : "generator") << " params_file"
              << std::endl;
    return EXIT_SUCCESS;
  }
  // Any error ends the run; it is reported on the standard error and by the exit status.
  try {
    return run_generator(argv[1]);
  } catch (const std::exception& error) {
    std::cerr << "generator: " << error.what() << std::endl;
    return EXIT_FAILURE;
  }
}
