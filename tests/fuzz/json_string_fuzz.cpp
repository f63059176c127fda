// Fuzz target: the collector's JSON string writer (append_json_string), checked against a strict
// JSON parser.
//
// Input: the bytes to write, any bytes.
//
// Invariants:
//  - the text is appended: what the output held before stays in front of it;
//  - it is one JSON string that a strict parser (RFC 8259, UTF-8 checked) reads, and it is written
//    exactly as that parser writes the same string back;
//  - the string read is the input itself when the input is well-formed UTF-8, and otherwise the
//    input with each maximal ill-formed subpart replaced by one U+FFFD, as the parser's own
//    replacing writer does it.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "output/json_string.hpp"

namespace {

using json = nlohmann::json;
using virelle::fuzz::check;
using virelle::fuzz::fail;

// The input as the parser's writer replaces what is not UTF-8, read back; the input itself when it
// is UTF-8, which the parser's strict writer tells by not throwing.
std::string reference_string(const std::string& bytes, bool& well_formed) {
  try {
    (void)json(bytes).dump();
    well_formed = true;
    return bytes;
  } catch (const json::type_error&) {
    well_formed = false;
  }
  return json::parse(json(bytes).dump(-1, ' ', false, json::error_handler_t::replace)).get<std::string>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(virelle::fuzz::as_text(data, size));
  const std::string before = "[1, ";
  std::string out = before;
  virelle::append_json_string(out, bytes);
  check(out.starts_with(before), "the text already in the output stays in front");
  const std::string written = out.substr(before.size());

  json parsed;
  try {
    parsed = json::parse(written);
  } catch (const std::exception& error) {
    fail("a strict JSON parser reads what is written", error.what());
  }
  check(parsed.is_string(), "what is written is a JSON string", written);
  check(parsed.dump() == written, "it is written as the parser writes that string", written);

  bool well_formed = false;
  const std::string expected = reference_string(bytes, well_formed);
  const auto& read = parsed.get_ref<const std::string&>();
  if (well_formed) check(read == bytes, "well-formed UTF-8 is kept byte for byte", written);
  else check(read == expected, "each maximal ill-formed subpart becomes one U+FFFD", written);
  return 0;
}
