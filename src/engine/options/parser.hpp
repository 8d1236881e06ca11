#pragma once
// The command-line parser of tav-c2e, derived from the option table.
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

struct ParsedArguments {
  ConversionOptions options;
  bool help_requested = false;  // -h/--help was given; the rest of the line was not read
};

class OptionParser {
 public:
  OptionParser(std::string program, std::string usage, const std::vector<OptionDef>& table);

  [[nodiscard]] const std::string& program() const { return program_; }
  // "usage: tav-c2e [options] [input]"
  [[nodiscard]] std::string usage_line() const;
  [[nodiscard]] std::string help_text() const;

  // Parses `args` (without the program name) into a record that starts from every default.
  [[nodiscard]] ParsedArguments parse(std::span<const std::string> args) const;

 private:
  const OptionDef* find_long(const std::string& name) const;
  const OptionDef* find_short(char letter) const;

  std::string program_;
  std::string usage_;
  const std::vector<OptionDef>& table_;
};

[[nodiscard]] OptionParser makeParser();

}  // namespace pagelark
