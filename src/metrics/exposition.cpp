/*
 * Builds the metrics text by appending to one string. The calls for whole metrics write the family
 * header and then pass each value to a sample overload, which formats the number and leaves the
 * line to sample_text. Nothing checks the order of calls, so a caller that uses family and sample
 * directly has to write the header first and keep a family's samples together.
 */
#include "metrics/exposition.hpp"

#include <fmt/format.h>

#include <cmath>

namespace tarq::metrics {
namespace {

// Help texts escape backslash and line feed; label values also the double quote.
void append_escaped(std::string& out, std::string_view text, bool quote) {
  // Works byte by byte, so UTF-8 text passes through unchanged: the bytes of a multi-byte
  // character are all 0x80 or above and match none of the escapes.
  for (const char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (quote && c == '"')
      out += "\\\"";
    else
      out += c;
  }
}

}  // namespace

void ExpositionWriter::family(std::string_view name, std::string_view help, std::string_view type) {
  text_ += "# HELP ";
  text_ += name;
  text_ += ' ';
  append_escaped(text_, help, false);
  text_ += "\n# TYPE ";
  text_ += name;
  text_ += ' ';
  text_ += type;
  text_ += '\n';
}

void ExpositionWriter::sample_text(std::string_view name, const LabelPairs& labels,
                                   std::string_view value) {
  text_ += name;
  // Without labels the braces are left out, as in `up 1`; with one label the line reads
  // `up{zone="a"} 1`.
  if (!labels.empty()) {
    text_ += '{';
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i > 0)
        text_ += ',';
      text_ += labels[i].first;
      text_ += "=\"";
      append_escaped(text_, labels[i].second, true);
      text_ += '"';
    }
    text_ += '}';
  }
  text_ += ' ';
  text_ += value;
  text_ += '\n';
}

void ExpositionWriter::sample(std::string_view name, const LabelPairs& labels,
                              std::uint64_t value) {
  sample_text(name, labels, fmt::format("{}", value));
}

void ExpositionWriter::sample(std::string_view name, const LabelPairs& labels, std::int64_t value) {
  sample_text(name, labels, fmt::format("{}", value));
}

void ExpositionWriter::sample(std::string_view name, const LabelPairs& labels, double value) {
  // fmt would write `nan` and `inf`, but the format spells these values NaN, +Inf and -Inf.
  if (std::isnan(value))
    sample_text(name, labels, "NaN");
  else if (std::isinf(value))
    sample_text(name, labels, value > 0 ? "+Inf" : "-Inf");
  else
    sample_text(name, labels, fmt::format("{}", value));
}

void ExpositionWriter::counter(std::string_view name, std::string_view help,
                               const Counter& counter) {
  family(name, help, "counter");
  // The std::uint64_t from value() selects the overload; a plain int would match all three equally
  // well and not compile.
  sample(name, {}, counter.value());
}

void ExpositionWriter::gauge(std::string_view name, std::string_view help, const Gauge& gauge) {
  family(name, help, "gauge");
  sample(name, {}, gauge.value());
}

void ExpositionWriter::counter(std::string_view name, std::string_view help,
                               const CounterFamily& family_counts) {
  family(name, help, "counter");
  const auto& labels = family_counts.labels();
  for (std::size_t cell = 0; cell < family_counts.cell_count(); ++cell) {
    // These are views into the tables of family_counts, so the pairs copy no label text and are
    // good only while the family lives.
    const auto values = family_counts.values_of(cell);
    LabelPairs pairs;
    for (std::size_t i = 0; i < labels.size(); ++i)
      pairs.emplace_back(labels[i].name, values[i]);
    // Cells are loaded one at a time, so an add during the loop may show in a later cell and not
    // in an earlier one: the output is no snapshot of a single moment.
    sample(name, pairs, family_counts.cell_value(cell));
  }
}

}  // namespace tarq::metrics
