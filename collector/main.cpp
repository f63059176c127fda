// collector <config-filename>: follows tweet cascades on the input topic and
// publishes their series and sizes until SIGINT or SIGTERM.
#include <exception>
#include <iostream>

#include "Collector.hpp"
#include "text/terminal_text.hpp"

int main(int argc, char* argv[]) {
  const char* program = argc > 0 ? argv[0] : "collector";
  if (argc != 2) {
    std::cout << "Usage : " << virelle::terminal_text(program) << " <config-filename>" << std::endl;
    return 0;
  }
  try {
    virelle::run_collector(argv[1]);
    return 0;
  } catch (const std::exception& error) {
    // Errors quote files, settings and what the client or the brokers said.
    std::cerr << virelle::terminal_text(program) << ": " << virelle::terminal_text(error.what()) << std::endl;
    return 1;
  }
}
