// bench-index-floor: the anchor of the index-build benchmark (see index_floor.hpp).
//
// Usage: bench-index-floor <data file> <index file>
// Prints the number of records written.

#include <exception>
#include <iostream>

#include "index_floor.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "Usage: bench-index-floor <data file> <index file>\n";
        return 2;
    }
    try {
        std::cout << bench_floor::buildFloorIndex(argv[1], argv[2]) << '\n';
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "bench-index-floor: " << error.what() << '\n';
        return 1;
    }
}
