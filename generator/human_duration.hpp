#pragma once
// Durations written for people, in the generator's lines on standard error.

#include <string>

namespace virelle {

// A duration for people: "0.25 s", "42 s", "3 min 05 s", "2 h 04 min", "3 d 07 h"; more than about 30 000 years
// is written "centuries".
std::string human_duration(double seconds);

}  // namespace virelle
