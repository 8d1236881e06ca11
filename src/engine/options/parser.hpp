#pragma once
// The command-line parsers of tav-c2e and tav-c2p, derived from their option tables.
//
// Long switches may be abbreviated to any unambiguous prefix and take their value either as the
// next argument or after "="; short flags may be grouped ("-mu") and short switches may carry
// their value attached ("-pKV"). Inputs may appear anywhere; "--" ends the switches.
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "options/conversion_options.hpp"
#include "options/option_table.hpp"

namespace pagelark {

// A malformed command line: unknown or ambiguous switch, missing or unparsable value.
// The message names the switch; front ends print it on one line and exit with status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <typename Record>
struct BasicParsedArguments {
  Record options;
  bool help_requested = false;  // -h/--help was given; the rest of the line was not read
};

// A parser over one option table; instantiated for tav-c2e's and tav-c2p's records.
template <typename Record>
class BasicOptionParser {
 public:
  using Def = BasicOptionDef<Record>;

  BasicOptionParser(std::string program, std::string usage, const std::vector<Def>& table);

  [[nodiscard]] const std::string& program() const { return program_; }
  [[nodiscard]] const std::vector<Def>& table() const { return table_; }
  // "usage: tav-c2e [options] [input]"
  [[nodiscard]] std::string usage_line() const;
  [[nodiscard]] std::string help_text() const;

  // Parses `args` (without the program name) into a record that starts from every default.
  [[nodiscard]] BasicParsedArguments<Record> parse(std::span<const std::string> args) const;

 private:
  const Def* find_long(const std::string& name) const;
  const Def* find_short(char letter) const;

  std::string program_;
  std::string usage_;
  const std::vector<Def>& table_;
};

extern template class BasicOptionParser<ConversionOptions>;
extern template class BasicOptionParser<PanelOptions>;

using ParsedArguments = BasicParsedArguments<ConversionOptions>;
using OptionParser = BasicOptionParser<ConversionOptions>;
using PanelParsedArguments = BasicParsedArguments<PanelOptions>;
using PanelOptionParser = BasicOptionParser<PanelOptions>;

// tav-c2e's parser.
[[nodiscard]] OptionParser makeParser();
// tav-c2p's parser.
[[nodiscard]] PanelOptionParser make_panel_parser();

}  // namespace pagelark
