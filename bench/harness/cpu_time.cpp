/*
 * Adds the user and system times that the kernel keeps in an rusage into one figure in seconds,
 * for a given record or for the calling thread.
 */
#include "cpu_time.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace bench {

namespace {

// For example, tv_sec 2 and tv_usec 500000 give 2.5.
double seconds_of(const timeval& time) { return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6; }

}  // namespace

double cpu_seconds_of(const rusage& usage) { return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime); }

double thread_cpu_seconds() {
    rusage usage{};
    if (::getrusage(RUSAGE_THREAD, &usage) != 0)
        throw std::runtime_error("getrusage(RUSAGE_THREAD): " + std::error_code(errno, std::generic_category()).message());
    return cpu_seconds_of(usage);
}

}  // namespace bench
