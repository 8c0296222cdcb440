#include "workflow/canonical_bytes.hpp"

#include <algorithm>
#include <boost/container/small_vector.hpp>
#include <cmath>
#include <concepts>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/path_text.hpp"
#include "util/json/compact_writer.hpp"
#include "util/json/members.hpp"
#include "util/json/number_format.hpp"
#include "util/json_string.hpp"
#include "workflow/workflow_members.hpp"

namespace tarq::workflow {
namespace {

// Written straight from the record rather than through to_json_value: each object's
// members are gathered from the declaration, put in ascending byte order of their names
// (what the generic value's sorted keys give; the tests hold the two forms equal) and
// appended.

template <util::json::Described T>
void append(std::string& out, const T& value);

template <std::unsigned_integral Unsigned>
void append(std::string& out, Unsigned number) {
  util::json::append_unsigned(out, number);
}

// Widened to 64 bits like the generic value's number.
void append(std::string& out, float number) {
  const auto wide = static_cast<double>(number);
  if (std::isfinite(wide))
    util::json::append_float64(out, wide);
  else
    out += "null";
}

void append(std::string& out, std::string_view text) {
  util::append_json_string(out, text);
}

// Paths and generic values only as themselves: both would take a string as well.
template <std::same_as<std::filesystem::path> Path>
void append(std::string& out, const Path& path) {
  util::append_json_string(out, platform::path_text_or_throw(path));
}

template <std::same_as<nlohmann::json> Generic>
void append(std::string& out, const Generic& generic) {
  util::json::append_compact(out, generic);
}

template <util::json::Named Enum>
void append(std::string& out, Enum value) {
  util::append_json_string(out, util::json::name_of(value));
}

template <class T>
void append(std::string& out, const std::optional<T>& value) {
  if (value)
    append(out, *value);
  else
    out += "null";
}

template <class T>
void append(std::string& out, const std::vector<T>& values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0)
      out += ',';
    append(out, values[i]);
  }
  out += ']';
}

// The members of one object, gathered in declaration order and appended sorted.
class CanonicalMembers {
 public:
  // `left_out` names a member the bytes do not contain.
  explicit CanonicalMembers(std::string_view left_out = {}) : left_out_(left_out) {}

  template <class T>
  void member(std::string_view name, const T& value) {
    if (name == left_out_)
      return;
    // Insertion into place: objects have a handful of members, mostly told apart by their
    // first letter.
    members_.push_back({name, &value, &append_erased<T>});
    for (auto i = members_.size() - 1; i > 0 && before(members_[i], members_[i - 1]); --i)
      std::swap(members_[i], members_[i - 1]);
  }

  void append_to(std::string& out) const {
    char separator = '{';
    for (const auto& member : members_) {
      append_name(out, separator, member.name);
      separator = ',';
      member.append(out, member.value);
    }
    if (members_.empty())
      out += '{';
    out += '}';
  }

 private:
  struct Member {
    std::string_view name;
    const void* value;
    void (*append)(std::string&, const void*);
  };

  template <class T>
  static void append_erased(std::string& out, const void* value) {
    append(out, *static_cast<const T*>(value));
  }

  static bool before(const Member& a, const Member& b) {
    if (a.name[0] != b.name[0])
      return a.name[0] < b.name[0];
    return a.name < b.name;
  }

  // `separator` and the quoted name with its colon, in one piece. Declared names are plain
  // ASCII: nothing in them needs escaping.
  static void append_name(std::string& out, char separator, std::string_view name) {
    const auto start = out.size();
    out.resize(start + name.size() + 4);
    char* at = out.data() + start;
    *at++ = separator;
    *at++ = '"';
    at = std::copy(name.begin(), name.end(), at);
    *at++ = '"';
    *at = ':';
  }

  std::string_view left_out_;
  boost::container::small_vector<Member, 8> members_;
};

template <util::json::Described T>
void append(std::string& out, const T& value) {
  CanonicalMembers members;
  util::json::write_members(members, value);
  members.append_to(out);
}

}  // namespace

std::string canonical_bytes(const WorkflowConfig& workflow) {
  std::string out;
  out.reserve(256 + 256 * workflow.steps.size());
  CanonicalMembers members(/*left_out=*/"signature");
  util::json::write_members(members, workflow);
  members.append_to(out);
  return out;
}

}  // namespace tarq::workflow
