#pragma once
// The one declaration of every switch: field, switches, type, default, group and help text, in
// one table per command line. The parsers, their help screens and the desktop application's
// defaults are all derived from these tables.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/overloaded.hpp"
#include "core/text.hpp"
#include "options/conversion_options.hpp"
#include "options/panel_options.hpp"

namespace pagelark {

enum class OptionGroup { Mandatory, Main, Processing, OutputSettings, CustomProfile, Other };

// "MANDATORY", "MAIN", "PROCESSING", "OUTPUT SETTINGS", "CUSTOM PROFILE", "OTHER".
[[nodiscard]] std::string_view group_title(OptionGroup group);

// The record field a switch fills; std::monostate for the help action, which fills none. The
// same machinery serves every command line: `Record` is the record its switches fill.
template <typename Record>
using BasicOptionField =
    std::variant<std::monostate, bool Record::*, int Record::*, std::optional<int> Record::*,
                 double Record::*, std::string Record::*, std::optional<std::string> Record::*,
                 std::vector<std::string> Record::*>;

// A switch's default; std::monostate means absent (no value).
using OptionDefault = std::variant<std::monostate, bool, int, double, std::string>;

// The values a numeric switch accepts, both ends included; values outside are a usage error.
struct ValueRange {
  std::optional<double> min;  // absent: no lower end
  std::optional<double> max;  // absent: no upper end
};

// What a switch takes, derived from its field.
enum class ValueKind { Flag, WholeNumber, Fraction, Text, Path, Inputs, Help };

template <typename Record>
struct BasicOptionDef {
  OptionGroup group;
  std::vector<std::string> switches;  // empty for the positional inputs
  std::string name;                   // the field's name, e.g. "righttoleft"
  BasicOptionField<Record> field;
  OptionDefault default_value;
  std::string help;
  // The values the switch accepts, when it names them (shell completion offers them).
  std::vector<std::string> choices = {};
  // For numbers: the values any stage can use; absent when every number means something.
  std::optional<ValueRange> range = std::nullopt;

  [[nodiscard]] ValueKind kind() const {
    return std::visit(Overloaded{
                          [](std::monostate) { return ValueKind::Help; },
                          [](bool Record::*) { return ValueKind::Flag; },
                          [](int Record::*) { return ValueKind::WholeNumber; },
                          [](std::optional<int> Record::*) { return ValueKind::WholeNumber; },
                          [](double Record::*) { return ValueKind::Fraction; },
                          [](std::string Record::*) { return ValueKind::Text; },
                          [](std::optional<std::string> Record::*) { return ValueKind::Path; },
                          [](std::vector<std::string> Record::*) { return ValueKind::Inputs; },
                      },
                      field);
  }
  [[nodiscard]] bool takes_value() const {
    const ValueKind value = kind();
    return value != ValueKind::Flag && value != ValueKind::Help;
  }
  // What the help calls the switch's value: the field's name in capitals ("PROFILE").
  [[nodiscard]] std::string value_name() const { return ascii_upper(name); }
  // "-g/--gamma", or the name for the positional inputs.
  [[nodiscard]] std::string display_switches() const {
    return switches.empty() ? name : join(switches, "/");
  }
};

using OptionField = BasicOptionField<ConversionOptions>;
using OptionDef = BasicOptionDef<ConversionOptions>;
using PanelOptionDef = BasicOptionDef<PanelOptions>;

// Sets the field of `def` in `options` to its default.
template <typename Record>
void apply_default(Record& options, const BasicOptionDef<Record>& def) {
  std::visit(
      Overloaded{
          [](std::monostate) {},
          [&](bool Record::*m) { options.*m = std::get<bool>(def.default_value); },
          [&](int Record::*m) { options.*m = std::get<int>(def.default_value); },
          [&](std::optional<int> Record::*m) { options.*m = std::nullopt; },
          [&](double Record::*m) { options.*m = std::get<double>(def.default_value); },
          [&](std::string Record::*m) { options.*m = std::get<std::string>(def.default_value); },
          [&](std::optional<std::string> Record::*m) { options.*m = std::nullopt; },
          [&](std::vector<std::string> Record::*m) { (options.*m).clear(); },
      },
      def.field);
}

// Every switch of tav-c2e in help order.
[[nodiscard]] const std::vector<OptionDef>& option_table();
// Every switch of tav-c2p in help order.
[[nodiscard]] const std::vector<PanelOptionDef>& panel_option_table();

// A record holding every switch's default and the initial values of the other fields.
[[nodiscard]] ConversionOptions default_options();

// A panel splitter record holding every switch's default.
[[nodiscard]] PanelOptions default_panel_options();

}  // namespace pagelark
