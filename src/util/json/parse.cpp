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

class TreeBuilder {
 public:
  TreeBuilder(std::string_view text, const std::size_t* taken)
      : text_(text), taken_(taken), lines_(text) {}

  bool null() { return add_scalar(Node{}, last_taken()); }
  bool boolean(bool value) {
    Node node;
    node.kind = Node::Kind::kBoolean;
    node.boolean = value;
    return add_scalar(std::move(node), last_taken());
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
    return add_scalar(std::move(node), number_end());
  }
  bool number_unsigned(std::uint64_t value) {
    Node node;
    node.kind = Node::Kind::kUnsigned;
    node.unsigned_value = value;
    return add_scalar(std::move(node), number_end());
  }
  bool number_float(double value, const std::string&) {
    Node node;
    node.kind = Node::Kind::kFloat;
    node.float_value = value;
    return add_scalar(std::move(node), number_end());
  }
  bool string(std::string& value) {
    Node node;
    node.kind = Node::Kind::kString;
    node.string = std::move(value);
    return add_scalar(std::move(node), last_taken());
  }
  bool binary(nlohmann::json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Node::Kind::kObject); }
  bool key(std::string& name) {
    pending_name_ = std::move(name);
    pending_name_end_ = lines_.at(last_taken());
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Node::Kind::kArray); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t byte, const std::string&, const nlohmann::json::exception& error) {
    if (!failure_) {
      if (root_complete_) {
        failure_.emplace("trailing characters", lines_.at(first_non_whitespace_after(root_end_)));
      } else {
        failure_.emplace(syntax_reason(error.what()), lines_.at(byte > 0 ? byte - 1 : 0));
      }
    }
    return false;
  }

  Node take() {
    if (failure_)
      throw *failure_;
    return std::move(root_);
  }

 private:
  std::size_t last_taken() const { return *taken_ > 0 ? *taken_ - 1 : 0; }

  // The lexer has taken one character past a number unless the number ends the text.
  std::size_t number_end() const {
    const std::size_t taken = *taken_;
    const bool ends_text =
        taken == text_.size() && taken > 0 && text_[taken - 1] >= '0' && text_[taken - 1] <= '9';
    return ends_text ? taken - 1 : (taken >= 2 ? taken - 2 : 0);
  }

  std::size_t first_non_whitespace_after(std::size_t offset) const {
    std::size_t at = offset + 1;
    while (at < text_.size() && is_whitespace(text_[at]))
      ++at;
    return at;
  }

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
    node.end = lines_.at(end_offset);
    node.start = node.end;
    place(std::move(node));
    if (open_.empty()) {
      root_complete_ = true;
      root_end_ = end_offset;
    }
    return true;
  }

  bool open(Node::Kind kind) {
    const auto at = lines_.at(last_taken());
    if (open_.size() >= kMaxDepth) {
      failure_.emplace("recursion limit exceeded", at);
      return false;
    }
    Node node;
    node.kind = kind;
    node.start = at;
    open_.push_back(place(std::move(node)));
    return true;
  }

  bool close() {
    open_.back()->end = lines_.at(last_taken());
    open_.pop_back();
    if (open_.empty()) {
      root_complete_ = true;
      root_end_ = last_taken();
    }
    return true;
  }

  std::string_view text_;
  const std::size_t* taken_;
  LineCounter lines_;
  Node root_;
  std::vector<Node*> open_;
  std::string pending_name_;
  Position pending_name_end_;
  bool root_complete_ = false;
  std::size_t root_end_ = 0;
  std::optional<ReadError> failure_;
};

}  // namespace

Node parse(std::string_view text) {
  // The library's lexer takes a NUL byte for the end of the input; in JSON text it can only
  // stand after the value.
  const auto nul = text.find('\0');
  const auto value_text = text.substr(0, nul);
  std::size_t taken = 0;
  TreeBuilder builder(value_text, &taken);
  CountingIterator first(value_text.data(), &taken);
  CountingIterator last(value_text.data() + value_text.size(), &taken);
  nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true);
  auto root = builder.take();
  if (nul != std::string_view::npos)
    throw ReadError("trailing characters", LineCounter(text).at(nul));
  return root;
}

}  // namespace tarq::util::json
