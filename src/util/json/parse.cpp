#include "util/json/parse.hpp"

#include <iterator>
#include <optional>

#include "util/json/read_error.hpp"

namespace tarq::util::json {
namespace {

constexpr std::size_t kMaxDepth = 128;

// Hands the bytes to the library's lexer and records how many it has taken, which is how
// the handler learns where each value ends.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, std::size_t* taken) : at_(at), taken_(taken) {}

  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    ++*taken_;
    return *this;
  }
  CountingIterator operator++(int) {
    auto before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

 private:
  const char* at_;
  std::size_t* taken_;
};

// Turns byte offsets into lines and columns; offsets are asked for in increasing order.
class LineCounter {
 public:
  explicit LineCounter(std::string_view text) : text_(text) {}

  Position at(std::size_t offset) {
    if (offset < scanned_) {
      scanned_ = 0;
      line_ = 1;
      line_start_ = 0;
    }
    for (; scanned_ < offset && scanned_ < text_.size(); ++scanned_) {
      if (text_[scanned_] == '\n') {
        ++line_;
        line_start_ = scanned_ + 1;
      }
    }
    return {static_cast<std::uint32_t>(line_),
            static_cast<std::uint32_t>(offset - line_start_ + 1)};
  }

 private:
  std::string_view text_;
  std::size_t scanned_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
};

bool is_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The library's text for a syntax error without its "[json.exception…] parse error at
// line …: " prefix; our own position is appended instead.
std::string syntax_reason(const std::string& what) {
  std::string_view reason = what;
  if (reason.starts_with("[json.exception.")) {
    const auto close = reason.find("] ");
    if (close != std::string_view::npos)
      reason.remove_prefix(close + 2);
  }
  if (reason.starts_with("parse error")) {
    const auto colon = reason.find(": ");
    if (colon != std::string_view::npos)
      reason.remove_prefix(colon + 2);
  }
  return std::string(reason);
}

// Follows the library's lexer through the text for a builder: where values end, how deep
// the open arrays and objects go, and the first failure with its position.
class TextTracker {
 public:
  TextTracker(std::string_view text, const std::size_t* taken)
      : text_(text), taken_(taken), lines_(text) {}

  Position position(std::size_t offset) { return lines_.at(offset); }

  // Where the value the lexer has just taken ends.
  std::size_t last_taken() const { return *taken_ > 0 ? *taken_ - 1 : 0; }

  // The lexer has taken one character past a number unless the number ends the text.
  std::size_t number_end() const {
    const std::size_t taken = *taken_;
    const bool ends_text =
        taken == text_.size() && taken > 0 && text_[taken - 1] >= '0' && text_[taken - 1] <= '9';
    return ends_text ? taken - 1 : (taken >= 2 ? taken - 2 : 0);
  }

  // An array or object opens at `offset`; false (and the failure recorded) past the limit.
  bool enter(std::size_t offset) {
    if (depth_ >= kMaxDepth) {
      failure_.emplace(std::string(kNestingTooDeep), lines_.at(offset));
      return false;
    }
    ++depth_;
    return true;
  }

  // An array or object closed at `offset`.
  void leave(std::size_t offset) {
    --depth_;
    value_ended(offset);
  }

  // A scalar ended at `offset`.
  void value_ended(std::size_t offset) {
    if (depth_ == 0) {
      root_complete_ = true;
      root_end_ = offset;
    }
  }

  bool parse_error(std::size_t byte, const nlohmann::json::exception& error) {
    if (!failure_) {
      if (root_complete_) {
        failure_.emplace("trailing characters", lines_.at(first_non_whitespace_after(root_end_)));
      } else {
        failure_.emplace(syntax_reason(error.what()), lines_.at(byte > 0 ? byte - 1 : 0));
      }
    }
    return false;
  }

  void throw_if_failed() const {
    if (failure_)
      throw *failure_;
  }

 private:
  std::size_t first_non_whitespace_after(std::size_t offset) const {
    std::size_t at = offset + 1;
    while (at < text_.size() && is_whitespace(text_[at]))
      ++at;
    return at;
  }

  std::string_view text_;
  const std::size_t* taken_;
  LineCounter lines_;
  std::size_t depth_ = 0;
  bool root_complete_ = false;
  std::size_t root_end_ = 0;
  std::optional<ReadError> failure_;
};

class TreeBuilder {
 public:
  TreeBuilder(std::string_view text, const std::size_t* taken) : tracker_(text, taken) {}

  bool null() { return add_scalar(Node{}, tracker_.last_taken()); }
  bool boolean(bool value) {
    Node node;
    node.kind = Node::Kind::kBoolean;
    node.boolean = value;
    return add_scalar(std::move(node), tracker_.last_taken());
  }
  bool number_integer(std::int64_t value) {
    Node node;
    if (value == 0) {
      // "-0" is the only integer the library reports as signed zero; like the reference
      // reader it becomes a negative zero float.
      node.kind = Node::Kind::kFloat;
      node.float_value = -0.0;
    } else {
      node.kind = Node::Kind::kSigned;
      node.signed_value = value;
    }
    return add_scalar(std::move(node), tracker_.number_end());
  }
  bool number_unsigned(std::uint64_t value) {
    Node node;
    node.kind = Node::Kind::kUnsigned;
    node.unsigned_value = value;
    return add_scalar(std::move(node), tracker_.number_end());
  }
  bool number_float(double value, const std::string&) {
    Node node;
    node.kind = Node::Kind::kFloat;
    node.float_value = value;
    return add_scalar(std::move(node), tracker_.number_end());
  }
  bool string(std::string& value) {
    Node node;
    node.kind = Node::Kind::kString;
    node.string = std::move(value);
    return add_scalar(std::move(node), tracker_.last_taken());
  }
  bool binary(nlohmann::json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Node::Kind::kObject); }
  bool key(std::string& name) {
    pending_name_ = std::move(name);
    pending_name_end_ = tracker_.position(tracker_.last_taken());
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Node::Kind::kArray); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t byte, const std::string&, const nlohmann::json::exception& error) {
    return tracker_.parse_error(byte, error);
  }

  Node take() {
    tracker_.throw_if_failed();
    return std::move(root_);
  }

 private:
  // Places `node` in the open container (or as the root) and returns where it now lives.
  Node* place(Node node) {
    if (open_.empty()) {
      root_ = std::move(node);
      return &root_;
    }
    Node& parent = *open_.back();
    if (parent.kind == Node::Kind::kArray) {
      parent.elements.push_back(std::move(node));
      return &parent.elements.back();
    }
    parent.members.push_back(Member{std::move(pending_name_), pending_name_end_, std::move(node)});
    return &parent.members.back().value;
  }

  bool add_scalar(Node node, std::size_t end_offset) {
    node.end = tracker_.position(end_offset);
    node.start = node.end;
    place(std::move(node));
    tracker_.value_ended(end_offset);
    return true;
  }

  bool open(Node::Kind kind) {
    const auto offset = tracker_.last_taken();
    if (!tracker_.enter(offset))
      return false;
    Node node;
    node.kind = kind;
    node.start = tracker_.position(offset);
    open_.push_back(place(std::move(node)));
    return true;
  }

  bool close() {
    const auto offset = tracker_.last_taken();
    open_.back()->end = tracker_.position(offset);
    open_.pop_back();
    tracker_.leave(offset);
    return true;
  }

  TextTracker tracker_;
  Node root_;
  std::vector<Node*> open_;
  std::string pending_name_;
  Position pending_name_end_;
};

// Builds the generic value directly, without positions: a large body costs what its value
// costs, not a positioned tree besides.
class ValueBuilder {
 public:
  ValueBuilder(std::string_view text, const std::size_t* taken) : tracker_(text, taken) {}

  bool null() { return add_scalar(nullptr, tracker_.last_taken()); }
  bool boolean(bool value) { return add_scalar(value, tracker_.last_taken()); }
  bool number_integer(std::int64_t value) {
    // Signed zero ("-0") as in `TreeBuilder`.
    if (value == 0)
      return add_scalar(-0.0, tracker_.number_end());
    return add_scalar(value, tracker_.number_end());
  }
  bool number_unsigned(std::uint64_t value) { return add_scalar(value, tracker_.number_end()); }
  bool number_float(double value, const std::string&) {
    return add_scalar(value, tracker_.number_end());
  }
  bool string(std::string& value) { return add_scalar(std::move(value), tracker_.last_taken()); }
  bool binary(nlohmann::json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(nlohmann::json::object()); }
  bool key(std::string& name) {
    pending_name_ = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(nlohmann::json::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t byte, const std::string&, const nlohmann::json::exception& error) {
    return tracker_.parse_error(byte, error);
  }

  nlohmann::json take() {
    tracker_.throw_if_failed();
    return std::move(root_);
  }

 private:
  // Places `value` in the open container (or as the root) and returns where it now lives;
  // of duplicate member names the last one wins.
  nlohmann::json* place(nlohmann::json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    nlohmann::json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    nlohmann::json& member = parent[pending_name_];
    member = std::move(value);
    return &member;
  }

  bool add_scalar(nlohmann::json value, std::size_t end_offset) {
    place(std::move(value));
    tracker_.value_ended(end_offset);
    return true;
  }

  bool open(nlohmann::json container) {
    if (!tracker_.enter(tracker_.last_taken()))
      return false;
    open_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    tracker_.leave(tracker_.last_taken());
    return true;
  }

  TextTracker tracker_;
  nlohmann::json root_;
  std::vector<nlohmann::json*> open_;
  std::string pending_name_;
};

template <class Builder>
auto read_text(std::string_view text) {
  // The library's lexer takes a NUL byte for the end of the input; in JSON text it can only
  // stand after the value.
  const auto nul = text.find('\0');
  const auto value_text = text.substr(0, nul);
  std::size_t taken = 0;
  Builder builder(value_text, &taken);
  CountingIterator first(value_text.data(), &taken);
  CountingIterator last(value_text.data() + value_text.size(), &taken);
  nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true);
  auto root = builder.take();
  if (nul != std::string_view::npos)
    throw ReadError("trailing characters", LineCounter(text).at(nul));
  return root;
}

}  // namespace

Node parse(std::string_view text) {
  return read_text<TreeBuilder>(text);
}

nlohmann::json parse_value(std::string_view text) {
  return read_text<ValueBuilder>(text);
}

}  // namespace tarq::util::json
