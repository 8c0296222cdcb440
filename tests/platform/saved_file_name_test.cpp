#include "platform/saved_file_name.hpp"

#include <gtest/gtest.h>

#include "support/host_platform.hpp"

namespace tarq::platform {
namespace {

TEST(SavedFileName, WindowsRefusedNamesAreMadeSafe) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"report.pdf", "report.pdf"},
      {"CON", "_CON"},
      {"con.txt", "_con.txt"},
      {"Nul", "_Nul"},
      {"COM1", "_COM1"},
      {"lpt9.log", "_lpt9.log"},
      {"AUX .txt", "_AUX .txt"},
      {"COM0", "COM0"},
      {"COM10", "COM10"},
      {"CONSOLE", "CONSOLE"},
      {"x.CON", "x.CON"},
      {"data.", "data_"},
      {"data (1).", "data (1)_"},
      {"name. .", "name___"},
      {"trailing ", "trailing_"},
      {"a<b>c\"d|e?f*g", "a_b_c_d_e_f_g"},
      {"tab\there", "tab_here"},
      {"Résumé.pdf", "Résumé.pdf"},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(windows_safe_file_name(name), expected) << name;
}

TEST(SavedFileName, OverLongNamesAreCutAtACharacterKeepingTheExtension) {
  EXPECT_EQ(windows_safe_file_name(std::string(300, 'a') + ".txt"), std::string(226, 'a') + ".txt");
  // "é" is one UTF-16 unit in two bytes; "😀" two units in four bytes: never split.
  std::string accented;
  for (int i = 0; i < 200; ++i)
    accented += "é";
  EXPECT_EQ(windows_safe_file_name(accented + ".pdf", 10), "éééééé.pdf");
  std::string emoji;
  for (int i = 0; i < 10; ++i)
    emoji += "\xF0\x9F\x98\x80";
  EXPECT_EQ(windows_safe_file_name(emoji, 5), "\xF0\x9F\x98\x80\xF0\x9F\x98\x80");
  // An extension longer than 16 units goes with the rest; a cut that ends in a space or a
  // dot is made safe too.
  EXPECT_EQ(windows_safe_file_name("ab cd." + std::string(40, 'x'), 3), "ab_");
}

// Linux keeps every name a transfer may carry, "data (1)." and "CON" included; Windows
// makes them safe.
TEST(SavedFileName, ThisSystemsRuleApplies) {
  const bool windows = test::on_windows();
  EXPECT_EQ(saved_file_name_for_this_system("data (1)."), windows ? "data (1)_" : "data (1).");
  EXPECT_EQ(saved_file_name_for_this_system("CON"), windows ? "_CON" : "CON");
}

}  // namespace
}  // namespace tarq::platform
