#pragma once
// How a record maps to JSON, declared beside the record without pulling in a JSON library:
//
//   constexpr auto jsonFields(const State*) {
//     return std::tuple{sk::json::field("version", &State::Version), ...};
//   }
//
// The tuple order is the written key order; omitEmpty leaves an empty string out of the
// written form. Decoding and encoding live in release/updater/formats/json.h.
#include <string_view>
#include <tuple>

namespace sk::json {

template <class Record, class Member>
struct Field {
  std::string_view key;
  Member Record::*member;
  bool omitEmpty = false;
};

template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view key, Member Record::*member,
                                      bool omitEmpty = false) {
  return {key, member, omitEmpty};
}

inline constexpr bool omitEmpty = true;

}  // namespace sk::json
