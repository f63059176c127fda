// Construction, growth and published texts of a cascade.
#include "tweetCascade.hpp"

#include <utility>

#include "output/fixed_text.hpp"

namespace virelle {

tweetCascade::tweetCascade(std::string cid_, const Tweet& creator, double terminated_)
    : cid(std::move(cid_)),
      msg(creator.msg),
      info(creator.info),
      magnitudes{static_cast<double>(creator.m)},
      times{static_cast<double>(creator.t)},
      t_end(static_cast<double>(creator.t)),
      terminated(terminated_) {}

tweetCascade::tweetCascade(std::string cid_, std::string msg_, std::vector<double> times_,
                           std::vector<double> magnitudes_, double terminated_)
    : cid(std::move(cid_)),
      msg(std::move(msg_)),
      magnitudes(std::move(magnitudes_)),
      times(std::move(times_)),
      t_end(times.empty() ? 0.0 : times.back()),
      terminated(terminated_) {}

namespace {

// Grows a series by half its size instead of the library's doubling: open
// cascades hold most of the collector's memory, and a cascade of 10 events then
// holds capacity for 11 instead of 16.
void reserve_for_one_more(std::vector<double>& series) {
  if (series.size() == series.capacity()) series.reserve(series.size() + series.size() / 2 + 1);
}

}  // namespace

void tweetCascade::update(const Tweet& event) {
  reserve_for_one_more(magnitudes);
  reserve_for_one_more(times);
  magnitudes.push_back(static_cast<double>(event.m));
  times.push_back(static_cast<double>(event.t));
  t_end = static_cast<double>(event.t);
}

std::string tweetCascade::toSeries(double T_obs) const {
  std::string out;
  writeSeries(out, T_obs);
  return out;
}

void tweetCascade::writeSeries(std::string& out, double T_obs) const {
  out.clear();
  // Room for the fixed pieces and about twelve characters per number.
  out.reserve(96 + cid.size() + msg.size() + 24 * times.size());
  out += "{\"type\": \"serie\", \"cid\":";
  out += cid;
  out += ",\"msg\":";
  out += msg;
  out += ",\"T_obs\":";
  append_fixed(out, T_obs);
  out += ",\"times\":";
  append_fixed_list(out, times);
  out += ",\"magnitudes\":";
  append_fixed_list(out, magnitudes);
  out += '}';
}

std::string tweetCascade::toSize() const {
  std::string out = "{\"type\": \"size\", \"cid\":";
  out += cid;
  out += ",\"n_tot\":";
  out += std::to_string(times.size());
  out += ",\"t_end\":";
  append_fixed(out, t_end);
  out += '}';
  return out;
}

}  // namespace virelle
