/*
 * Writes each message by appending its fields to one string in a fixed order. Free text passes
 * through append_json_string() and fractional numbers through append_fixed(), so quoting and
 * number form are decided there.
 */
#include "output/result_json.hpp"

#include "output/fixed_text.hpp"
#include "output/json_string.hpp"

namespace virelle {

std::string series_json(const tweetCascade& cascade, double T_obs, const result_origin& origin) {
  std::string out;
  // 24 bytes per event allow 12 for a time and 12 for a magnitude, comma included, as in
  // "1234.000000,". This is only an estimate: longer numbers or escaped text make the string grow.
  out.reserve(140 + cascade.cid.size() + cascade.msg.size() + cascade.info.size() + 24 * cascade.times.size());
  out += "{\"type\": \"serie\", \"cid\":";
  append_json_string(out, cascade.cid);
  out += ",\"msg\":";
  append_json_string(out, cascade.msg);
  out += ",\"T_obs\":";
  append_fixed(out, T_obs);
  out += ",\"times\":";
  append_fixed_list(out, cascade.times);
  out += ",\"magnitudes\":";
  append_fixed_list(out, cascade.magnitudes);
  out += origin.final ? ",\"final\":true" : ",\"final\":false";
  out += ",\"source\":";
  out += std::to_string(origin.source);
  out += ",\"info\":";
  append_json_string(out, cascade.info);
  out += '}';
  return out;
}

std::string size_json(const tweetCascade& cascade, std::uint32_t source) {
  std::string out = "{\"type\": \"size\", \"cid\":";
  append_json_string(out, cascade.cid);
  out += ",\"n_tot\":";
  out += std::to_string(cascade.times.size());
  out += ",\"t_end\":";
  append_fixed(out, cascade.t_end);
  out += ",\"source\":";
  out += std::to_string(source);
  out += ",\"info\":";
  append_json_string(out, cascade.info);
  out += '}';
  return out;
}

}  // namespace virelle
