// A cascade's source and id as the key of a hash table that is searched with
// ids viewing a record's bytes: finding a known cascade copies nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace virelle {

// Kept in the table.
struct cascade_name {
  std::int32_t source = 0;
  std::string cid;
};

// Looked up with; valid while the bytes it views are.
struct cascade_name_view {
  std::int32_t source = 0;
  std::string_view cid;
};

// Hash and equality over both forms (heterogeneous lookup): a form is any
// type with an integral `source` and a `cid` convertible to std::string_view.
struct cascade_name_hash {
  using is_transparent = void;

  template <typename Name>
  std::size_t operator()(const Name& name) const noexcept {
    const std::size_t of_cid = std::hash<std::string_view>{}(std::string_view(name.cid));
    // Sources are few and small; mixing them into the id's hash keeps the ids
    // of different sources apart.
    return of_cid ^ (static_cast<std::size_t>(static_cast<std::uint32_t>(name.source)) * 0x9E3779B97F4A7C15ull);
  }
};

struct cascade_name_equal {
  using is_transparent = void;

  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const noexcept {
    return a.source == b.source && std::string_view(a.cid) == std::string_view(b.cid);
  }
};

}  // namespace virelle
