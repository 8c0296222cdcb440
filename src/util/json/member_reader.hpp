#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "util/json/members.hpp"
#include "util/json/node.hpp"
#include "util/json/record.hpp"
#include "util/json/tagged.hpp"

namespace tarq::util::json {

// Reads one described value (see members.hpp) with the rules of Record. A tagged value
// must be an object; its tag may stand anywhere in it and every error found inside it is
// reported at its closing brace, since the whole object is needed to know its alternative.
class MemberReader {
 public:
  explicit MemberReader(const Node& node) : node_(node), record_("") {}

  // Comes before the members.
  void record(std::string name) { record_ = Record(std::move(name)); }

  template <class T>
  void required(std::string name, T& target) {
    record_.required(std::move(name), target);
  }

  template <class T>
  void defaulted(std::string name, T& target) {
    record_.defaulted(std::move(name), target);
  }

  template <class... Alternatives>
  void tag(std::string_view name, std::variant<Alternatives...>& variant, const Names& names) {
    using Variant = std::variant<Alternatives...>;
    using Emplace = void (*)(Variant&);
    static constexpr Emplace kEmplace[] = {
        [](Variant& out) { out.template emplace<Alternatives>(); }...};
    kEmplace[read_tag(node_, name, names.strings, names.expected)](variant);
    tagged_ = true;
  }

  template <class Variant>
  void alternative(Variant& variant) {
    std::visit([this](auto& chosen) { describe_members(*this, chosen); }, variant);
  }

  void read() const {
    if (tagged_)
      reporting_at(node_.end, [this] { record_.read(node_); });
    else
      record_.read(node_);
  }

 private:
  const Node& node_;
  Record record_;
  bool tagged_ = false;
};

// Reads `node` into `out`, which starts from T{} so that absent members keep their
// initializers.
template <Described T>
void read_members(const Node& node, T& out) {
  out = T{};
  MemberReader reader(node);
  describe_members(reader, out);
  reader.read();
}

// An enumeration written as one of its strings.
template <Named Enum>
void read_name(const Node& node, Enum& out) {
  const auto names = names_of(out);
  out = static_cast<Enum>(read_variant_name(node, names.strings, names.expected));
}

}  // namespace tarq::util::json
