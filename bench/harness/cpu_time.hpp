// CPU time (user plus system) of a reaped child and of the calling thread, for figures judged on the work done
// rather than on the wall clock, which fsync waits and the machine's other load move.
#pragma once

struct rusage;

namespace bench {

// ru_utime + ru_stime of `usage`, in seconds.
double cpu_seconds_of(const rusage& usage);

// The calling thread's CPU time so far, in seconds (getrusage RUSAGE_THREAD). Throws std::runtime_error when it
// cannot be read.
double thread_cpu_seconds();

}  // namespace bench
