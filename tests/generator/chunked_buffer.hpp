#pragma once
// A stream buffer that hands out its text a few characters at a time, so that the fields and lines of a record
// cross the end of the buffered characters: it makes the readers take their character-by-character path.

#include <algorithm>
#include <cstddef>
#include <ios>
#include <streambuf>
#include <string>
#include <utility>

namespace virelle::testing {

class ChunkedBuffer : public std::streambuf {
 public:
  ChunkedBuffer(std::string text, std::size_t chunk) : text_(std::move(text)), chunk_(chunk) {
    setg(text_.data(), text_.data(), text_.data());
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    char* const stop = text_.data() + text_.size();
    if (gptr() == stop) return traits_type::eof();
    setg(text_.data(), gptr(), std::min(gptr() + chunk_, stop));
    return traits_type::to_int_type(*gptr());
  }

  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
    if (dir == std::ios_base::cur) return seekpos(pos_type(gptr() - eback() + off), which);
    if (dir == std::ios_base::beg) return seekpos(pos_type(off), which);
    return seekpos(pos_type(static_cast<off_type>(text_.size()) + off), which);
  }

  pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
    const auto offset = static_cast<off_type>(pos);
    if (offset < 0 || offset > static_cast<off_type>(text_.size())) return pos_type(off_type(-1));
    char* const at = text_.data() + offset;
    setg(text_.data(), at, at);  // nothing buffered: the next read takes a new chunk
    return pos;
  }

 private:
  std::string text_;
  std::size_t chunk_;
};

}  // namespace virelle::testing
