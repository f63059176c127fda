#pragma once
// Direct access to the characters that a stream buffer already holds (its get area), which std::streambuf keeps
// protected. Naming the members through this derived class is what the language allows; the class is never
// instantiated. Reading in place avoids a buffer call per character and lets a whole record line be parsed with
// plain pointer arithmetic; consuming is then the same as extracting those characters one by one.

#include <cstddef>
#include <streambuf>

namespace virelle::record_fields {

class GetArea : public std::streambuf {
 public:
  static const char* next(std::streambuf& buf) { return (buf.*&GetArea::gptr)(); }
  static const char* end(std::streambuf& buf) { return (buf.*&GetArea::egptr)(); }
  static void consume(std::streambuf& buf, std::ptrdiff_t count) {
    (buf.*&GetArea::gbump)(static_cast<int>(count));
  }
};

}  // namespace virelle::record_fields
