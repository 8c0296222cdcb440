/*
 * Checks a metrics text line by line and gathers what it can read. A sample line with a broken
 * name, label set or value adds one fault and is dropped, while a sample that is untyped or
 * repeated is noted and still kept, so one pass can list many problems. parse_exposition() carries
 * the state between lines: the types seen, the families with HELP or samples, and the series
 * written. parse_labels() and parse_value() read the parts of a sample line.
 */
#include "support/exposition_check.hpp"

#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>

namespace tarq::test {
namespace {

const std::regex kMetricName("[a-zA-Z_:][a-zA-Z0-9_:]*");
const std::regex kLabelName("[a-zA-Z_][a-zA-Z0-9_]*");
const std::set<std::string> kTypes = {"counter", "gauge", "histogram", "summary", "untyped"};

// Infinities become 1e308 and -1e308 and NaN becomes 0, so a test compares plain numbers; a real
// NaN would not even equal itself.
bool parse_value(const std::string& text, double& value) {
  if (text == "+Inf" || text == "-Inf" || text == "NaN") {
    value = text == "NaN" ? 0 : (text[0] == '+' ? 1e308 : -1e308);
    return true;
  }
  if (text.empty())
    return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so `12x` is refused because the end is not
  // reached.
  return end == text.c_str() + text.size();
}

// `{a="x",b="y"}` starting at `at`; moves `at` past the closing brace.
bool parse_labels(const std::string& line, std::size_t& at,
                  std::map<std::string, std::string>& labels, std::string& fault) {
  ++at;  // '{'
  while (at < line.size() && line[at] != '}') {
    const auto equals = line.find('=', at);
    if (equals == std::string::npos) {
      fault = "label without '='";
      return false;
    }
    const std::string name = line.substr(at, equals - at);
    // Names that begin with two underscores are reserved by the format for internal use.
    if (!std::regex_match(name, kLabelName) || name.rfind("__", 0) == 0) {
      fault = "invalid label name `" + name + "`";
      return false;
    }
    at = equals + 1;
    if (at >= line.size() || line[at] != '"') {
      fault = "label value not quoted";
      return false;
    }
    std::string value;
    // A quote after a backslash does not end the value: `a\"b` is read as `a"b`.
    for (++at; at < line.size() && line[at] != '"'; ++at) {
      if (line[at] != '\\') {
        value += line[at];
        continue;
      }
      if (++at >= line.size()) {
        fault = "label value ends in a backslash";
        return false;
      }
      const char escaped = line[at];
      if (escaped == 'n')
        value += '\n';
      else if (escaped == '\\' || escaped == '"')
        value += escaped;
      else {
        fault = "invalid escape in a label value";
        return false;
      }
    }
    if (at >= line.size()) {
      fault = "unterminated label value";
      return false;
    }
    ++at;  // closing quote
    if (!labels.emplace(name, value).second) {
      fault = "label `" + name + "` twice";
      return false;
    }
    // A comma may also stand before the closing brace, as in `{a="x",}`.
    if (at < line.size() && line[at] == ',')
      ++at;
  }
  if (at >= line.size()) {
    fault = "unterminated label set";
    return false;
  }
  ++at;  // '}'
  return true;
}

}  // namespace

const ExpositionSample* Exposition::find(const std::string& name,
                                         const std::map<std::string, std::string>& labels) const {
  // Labels must match in full, so a search without labels finds only a sample that has none; the
  // pointer leads into `samples`.
  for (const auto& sample : samples) {
    if (sample.name == name && sample.labels == labels)
      return &sample;
  }
  return nullptr;
}

Exposition parse_exposition(const std::string& text) {
  Exposition out;
  if (text.empty() || text.back() != '\n')
    out.faults.push_back("the text does not end with a line feed");
  std::set<std::string> helped;
  std::set<std::string> sampled_families;
  std::set<std::pair<std::string, std::map<std::string, std::string>>> series;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    const auto where = "line " + std::to_string(number) + " `" + line + "`: ";
    if (line.empty()) {
      out.faults.push_back(where + "empty line");
      continue;
    }
    if (line[0] == '#') {
      std::istringstream words(line.substr(1));
      std::string keyword, name, rest;
      words >> keyword >> name;
      if (keyword != "HELP" && keyword != "TYPE")
        continue;  // an ordinary comment
      if (!std::regex_match(name, kMetricName)) {
        out.faults.push_back(where + "invalid metric name");
        continue;
      }
      if (keyword == "HELP") {
        if (!helped.insert(name).second)
          out.faults.push_back(where + "second HELP for the family");
        continue;
      }
      words >> rest;
      if (!kTypes.contains(rest))
        out.faults.push_back(where + "unknown type");
      // Lines are read in order, so a family already in this set had a sample before its TYPE.
      if (sampled_families.contains(name))
        out.faults.push_back(where + "TYPE after the family's samples");
      // emplace keeps the first type when a second one is given.
      if (!out.types.emplace(name, rest).second)
        out.faults.push_back(where + "second TYPE for the family");
      if (rest == "counter" && !name.ends_with("_total"))
        out.faults.push_back(where + "counter not named …_total");
      continue;
    }
    ExpositionSample sample;
    // For `up{job="a"} 1` this gives 2, the brace; parse_labels() then moves it to 11, the space
    // before the value.
    std::size_t at = line.find_first_of("{ ");
    if (at == std::string::npos) {
      out.faults.push_back(where + "no value");
      continue;
    }
    sample.name = line.substr(0, at);
    if (!std::regex_match(sample.name, kMetricName)) {
      out.faults.push_back(where + "invalid metric name");
      continue;
    }
    std::string fault;
    if (line[at] == '{' && !parse_labels(line, at, sample.labels, fault)) {
      out.faults.push_back(where + fault);
      continue;
    }
    if (at >= line.size() || line[at] != ' ') {
      out.faults.push_back(where + "no space before the value");
      continue;
    }
    std::istringstream rest(line.substr(at + 1));
    std::string value, timestamp, extra;
    // One word may follow the value as a timestamp; a further one makes the line invalid.
    rest >> value >> timestamp >> extra;
    if (!parse_value(value, sample.value) || !extra.empty()) {
      out.faults.push_back(where + "invalid value");
      continue;
    }
    // A sample belongs to the family of its name (no histograms or summaries here).
    if (!out.types.contains(sample.name))
      out.faults.push_back(where + "sample of an untyped family");
    sampled_families.insert(sample.name);
    // Labels sit in a sorted map, so `{a="1",b="2"}` and `{b="2",a="1"}` count as the same series;
    // the repeat is still stored, and find() returns the first.
    if (!series.emplace(sample.name, sample.labels).second)
      out.faults.push_back(where + "series written twice");
    out.samples.push_back(std::move(sample));
  }
  return out;
}

}  // namespace tarq::test
