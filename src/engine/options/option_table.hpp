#pragma once
// The one declaration of every switch: field, switches, type, default, group and help text.
// The command-line parser, its help screen and the desktop application's defaults are all
// derived from this table.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "options/conversion_options.hpp"

namespace pagelark {

enum class OptionGroup { Mandatory, Main, Processing, OutputSettings, CustomProfile, Other };

// "MANDATORY", "MAIN", "PROCESSING", "OUTPUT SETTINGS", "CUSTOM PROFILE", "OTHER".
[[nodiscard]] std::string_view group_title(OptionGroup group);

// The record field a switch fills; std::monostate for the help action, which fills none.
using OptionField =
    std::variant<std::monostate, bool ConversionOptions::*, int ConversionOptions::*,
                 std::optional<int> ConversionOptions::*, double ConversionOptions::*,
                 std::string ConversionOptions::*, std::optional<std::string> ConversionOptions::*,
                 std::vector<std::string> ConversionOptions::*>;

// A switch's default; std::monostate means absent (no value).
using OptionDefault = std::variant<std::monostate, bool, int, double, std::string>;

// What a switch takes, derived from its field.
enum class ValueKind { Flag, WholeNumber, Fraction, Text, Path, Inputs, Help };

struct OptionDef {
  OptionGroup group;
  std::vector<std::string> switches;  // empty for the positional inputs
  std::string name;                   // the field's name, e.g. "righttoleft"
  OptionField field;
  OptionDefault default_value;
  std::string help;

  [[nodiscard]] ValueKind kind() const;
  // "-g/--gamma", or the name for the positional inputs.
  [[nodiscard]] std::string display_switches() const;
};

// Every switch in help order.
[[nodiscard]] const std::vector<OptionDef>& option_table();

// A record holding every switch's default and the initial values of the other fields.
[[nodiscard]] ConversionOptions default_options();

// Sets the field of `def` in `options` to its default.
void apply_default(ConversionOptions& options, const OptionDef& def);

}  // namespace pagelark
