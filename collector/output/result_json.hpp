// The series and size messages in the collector's JSON form ([output]
// format=json): the fields of the text form, the cascade id and the message as
// JSON strings, plus "final" on series, and "source" and "info" (the info text
// of the cascade's first tweet, which names it in the data set) on both.
#pragma once

#include <cstdint>
#include <string>

#include "tweetCascade.hpp"

namespace virelle {

// Where a published result comes from: the number of the source whose
// processor posts it, and for a series whether it is the final one (posted
// when the cascade is judged over, T_obs = t_end) or a partial one.
struct result_origin {
  std::uint32_t source = 0;
  bool final = false;
};

// {"type": "serie", "cid":"<cid>","msg":"<msg>","T_obs":<T_obs>,"times":[...],
//  "magnitudes":[...],"final":<true|false>,"source":<source>,"info":"<info>"}
// on one line, numbers in "%f" form as in the text form (valid JSON numbers:
// they are all finite), source a whole number; cid, msg and info as by
// append_json_string().
std::string series_json(const tweetCascade& cascade, double T_obs, const result_origin& origin);

// {"type": "size", "cid":"<cid>","n_tot":<events>,"t_end":<t_end>,"source":<source>,"info":"<info>"}
std::string size_json(const tweetCascade& cascade, std::uint32_t source);

}  // namespace virelle
