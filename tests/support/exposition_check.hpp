#pragma once

#include <map>
#include <string>
#include <vector>

namespace tarq::test {

// One sample line: name, labels and value as written.
struct ExpositionSample {
  std::string name;
  std::map<std::string, std::string> labels;  // values unescaped
  double value = 0;
};

struct Exposition {
  std::map<std::string, std::string> types;  // family name → type
  std::vector<ExpositionSample> samples;
  // What does not follow the text format 0.0.4; empty when all is well.
  std::vector<std::string> faults;

  // The value of the one sample with this name and these labels; nullptr when absent.
  const ExpositionSample* find(const std::string& name,
                               const std::map<std::string, std::string>& labels = {}) const;
};

// Reads `text` strictly: every line is a HELP or TYPE line, another comment, or a sample;
// names and label names are valid; each family has its TYPE once, before its samples;
// counters end in `_total`; label values are properly quoted and escaped; no series twice;
// the text ends with a line feed.
Exposition parse_exposition(const std::string& text);

}  // namespace tarq::test
