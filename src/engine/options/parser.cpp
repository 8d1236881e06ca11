/*
 * Fills an options record from command-line arguments and builds the matching help text, both
 * driven by one table of definitions. parse() first writes the defaults, then walks the arguments
 * from left to right; find_long() and find_short() turn a switch into its table row, and
 * store_flag() or store_value() writes through the member pointer held in that row. Bad input
 * leaves as a UsageError, so the caller gets no half-filled record. Parsing keeps its state in
 * locals, so one parser can be used for several command lines.
 */
#include "options/parser.hpp"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "core/overloaded.hpp"
#include "core/text.hpp"

namespace pagelark {

namespace {

// Both count characters from the left edge, which leaves 78 - 24 = 54 of them for help text on a
// line.
constexpr std::size_t HELP_INDENT = 24;
constexpr std::size_t HELP_WIDTH = 78;

// std::from_chars takes no leading "+", so one is dropped first: "+12" gives 12. Empty text,
// trailing characters as in "12px", and numbers too large for int give nothing.
std::optional<int> parse_whole(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> parse_fraction(std::string_view text) {
  // strtod needs a terminated string, which a string_view does not promise.
  const std::string copy(trim(text));
  if (copy.empty()) return std::nullopt;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE would
  // reject a good number.
  errno = 0;
  const double value = std::strtod(copy.c_str(), &end);
  // The end check refuses "1.5x"; the finite check refuses "inf" and "nan", which strtod itself
  // accepts.
  if (end != copy.c_str() + copy.size() || errno == ERANGE || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// "-5" and "-.5" pass, "-" and "-x" do not. next_value() uses this to tell a negative number from
// a switch.
bool looks_like_number(std::string_view text) {
  return text.size() > 1 && text[0] == '-' &&
         (std::isdigit(static_cast<unsigned char>(text[1])) != 0 || text[1] == '.');
}

std::string kind_word(ValueKind kind) {
  switch (kind) {
    case ValueKind::WholeNumber: return "whole number";
    case ValueKind::Fraction: return "number";
    default: return "value";
  }
}

// A number as the user would write it: no trailing zeros after the point.
std::string number_text(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Fails naming the switch and what it accepts when `number` lies outside its range.
template <typename Record>
void check_range(const BasicOptionDef<Record>& def, double number, const std::string& value) {
  if (!def.range) return;
  const ValueRange& range = *def.range;
  // Bounds are inclusive and either may be absent. With both absent the function returns here, so
  // the message below dereferences a bound that exists.
  if ((!range.min || number >= *range.min) && (!range.max || number <= *range.max)) return;
  const std::string allowed =
      !range.max   ? number_text(*range.min) + " or more"
      : !range.min ? "at most " + number_text(*range.max)
                   : "from " + number_text(*range.min) + " to " + number_text(*range.max);
  throw UsageError("argument " + def.display_switches() + ": value out of range: '" + value +
                   "' (allowed: " + allowed + ")");
}

// Stores `value` into the field of `def`, or fails naming the switch.
template <typename Record>
void store_value(Record& options, const BasicOptionDef<Record>& def, const std::string& value) {
  const auto invalid = [&] {
    return UsageError("argument " + def.display_switches() + ": invalid " + kind_word(def.kind()) +
                      " value: '" + value + "'");
  };
  const auto number = [&](auto parsed) {
    if (!parsed) throw invalid();
    check_range(def, static_cast<double>(*parsed), value);
    return *parsed;
  };
  // The type of the member pointer picks the conversion. Giving a switch again overwrites the
  // earlier value, except for list fields, which grow. Flag rows and rows without a field are left
  // alone.
  std::visit(Overloaded{
                 [](std::monostate) {},
                 [&](bool Record::*) {},
                 [&](int Record::*m) { options.*m = number(parse_whole(value)); },
                 [&](std::optional<int> Record::*m) { options.*m = number(parse_whole(value)); },
                 [&](double Record::*m) { options.*m = number(parse_fraction(value)); },
                 [&](std::string Record::*m) { options.*m = value; },
                 [&](std::optional<std::string> Record::*m) { options.*m = value; },
                 [&](std::vector<std::string> Record::*m) { (options.*m).push_back(value); },
             },
             def.field);
}

// A flag stores the opposite of its default ("--no-preflight" stores false).
template <typename Record>
void store_flag(Record& options, const BasicOptionDef<Record>& def) {
  const auto* field = std::get_if<bool Record::*>(&def.field);
  // Derived from the default and not from the current value, so repeating a flag does not toggle
  // it back.
  if (field != nullptr) options.** field = !std::get<bool>(def.default_value);
}

// A row with switches "-a" and "--abc" and value name "N" reads "-a N, --abc N"; a row without
// switches shows its name.
template <typename Def>
std::string invocation(const Def& def) {
  if (def.switches.empty()) return def.name;
  std::vector<std::string> parts;
  for (const auto& sw : def.switches) {
    parts.push_back(def.takes_value() ? sw + " " + def.value_name() : sw);
  }
  return join(parts, ", ");
}

// Appends `text` word-wrapped into the help column.
void append_wrapped(std::string& out, const std::string& text) {
  std::istringstream words(text);
  std::string word;
  std::size_t column = HELP_INDENT;
  bool first = true;
  while (words >> word) {
    // The 1 is the space before the word. The first word of a line skips this test, so one longer
    // than 54 characters runs past the width.
    if (!first && column + 1 + word.size() > HELP_WIDTH) {
      out += '\n';
      out.append(HELP_INDENT, ' ');
      column = HELP_INDENT;
      first = true;
    }
    if (!first) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    first = false;
  }
  out += '\n';
}

}  // namespace

// Keeps a reference to the table, not a copy: the table must outlive the parser.
template <typename Record>
BasicOptionParser<Record>::BasicOptionParser(std::string program, std::string usage,
                                             const std::vector<Def>& table)
    : program_(std::move(program)), usage_(std::move(usage)), table_(table) {}

template <typename Record>
std::string BasicOptionParser<Record>::usage_line() const {
  return "usage: " + usage_;
}

// A title is written wherever the group differs from that of the row before, so rows of one group
// must be adjacent in the table or their title repeats.
template <typename Record>
std::string BasicOptionParser<Record>::help_text() const {
  std::string out = usage_line() + "\n";
  bool first_group = true;
  OptionGroup current{};
  for (const auto& def : table_) {
    // The initial value of `current` may equal the first row's group; first_group makes sure its
    // title still appears.
    if (first_group || def.group != current) {
      out += "\n";
      out += group_title(def.group);
      out += ":\n";
      current = def.group;
      first_group = false;
    }
    const std::string head = "  " + invocation(def);
    out += head;
    // At least two spaces separate the columns: a head of 22 characters fits beside its help, one
    // of 23 pushes the help to the next line.
    if (head.size() + 2 > HELP_INDENT) {
      out += '\n';
      out.append(HELP_INDENT, ' ');
    } else {
      out.append(HELP_INDENT - head.size(), ' ');
    }
    append_wrapped(out, def.help);
  }
  return out;
}

// An exact spelling wins at once, even when it is also a prefix of longer switches. The result is
// not null, because a name without a match throws.
template <typename Record>
auto BasicOptionParser<Record>::find_long(const std::string& name) const -> const Def* {
  std::vector<std::string> matches;
  const Def* match = nullptr;
  for (const auto& def : table_) {
    for (const auto& sw : def.switches) {
      if (!sw.starts_with("--")) continue;
      if (sw == name) return &def;
      if (sw.starts_with(name)) {
        // Two long spellings of one row that share the prefix count once, so they do not make the
        // abbreviation ambiguous.
        if (match != &def) matches.push_back(sw);
        match = &def;
      }
    }
  }
  if (matches.empty()) throw UsageError("unrecognized switch: " + name);
  if (matches.size() > 1) {
    throw UsageError("ambiguous switch: " + name + " could match " + join(matches, ", "));
  }
  return match;
}

// Returns null instead of throwing, because parse() knows the whole argument and can quote it in
// the message.
template <typename Record>
auto BasicOptionParser<Record>::find_short(char letter) const -> const Def* {
  const std::string name = std::string("-") + letter;
  for (const auto& def : table_) {
    for (const auto& sw : def.switches) {
      if (sw == name) return &def;
    }
  }
  return nullptr;
}

template <typename Record>
BasicParsedArguments<Record> BasicOptionParser<Record>::parse(
    std::span<const std::string> args) const {
  BasicParsedArguments<Record> result;
  Record& options = result.options;
  for (const auto& def : table_) apply_default(options, def);
  const Def* inputs = nullptr;
  for (const auto& def : table_) {
    if (def.kind() == ValueKind::Inputs) inputs = &def;
  }

  // The value of `def` from the next argument; a leading "-" only passes for numbers.
  std::size_t i = 0;
  const auto next_value = [&](const Def& def) -> std::string {
    const bool numeric = def.kind() == ValueKind::WholeNumber || def.kind() == ValueKind::Fraction;
    // A lone "-" passes as a value, matching its treatment as an input in the main loop.
    if (i + 1 >= args.size() || (args[i + 1].size() > 1 && args[i + 1][0] == '-' &&
                                 !(numeric && looks_like_number(args[i + 1])))) {
      throw UsageError("argument " + def.display_switches() + ": expected one value");
    }
    // Advancing `i` consumes the argument; otherwise the main loop would read the value again as
    // an input.
    return args[++i];
  };

  bool only_inputs = false;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (only_inputs || arg.size() < 2 || arg[0] != '-') {
      if (inputs != nullptr) store_value(options, *inputs, arg);
      continue;
    }
    if (arg == "--") {
      only_inputs = true;
      continue;
    }

    if (arg.starts_with("--")) {
      // Splits at the first "=", so "--name=a=b" carries the value "a=b". Without one, npos makes
      // substr take the whole argument.
      const auto equals = arg.find('=');
      const std::string name = arg.substr(0, equals);
      const Def& def = *find_long(name);
      // Errors further along the line go unreported once help is found, while earlier ones have
      // already thrown.
      if (def.kind() == ValueKind::Help) {
        result.help_requested = true;
        return result;
      }
      if (!def.takes_value()) {
        if (equals != std::string::npos) {
          throw UsageError("argument " + def.display_switches() +
                           ": takes no value, but was given '" + arg.substr(equals + 1) + "'");
        }
        store_flag(options, def);
      } else {
        store_value(options, def,
                    equals != std::string::npos ? arg.substr(equals + 1) : next_value(def));
      }
      continue;
    }

    // Short switches: "-m", grouped flags "-mu", attached values "-pKV" or "-p=KV".
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const Def* def = find_short(arg[k]);
      if (def == nullptr) {
        throw UsageError("unrecognized switch: " +
                         (k == 1 ? arg : "-" + std::string(1, arg[k]) + " (in " + arg + ")"));
      }
      if (def->kind() == ValueKind::Help) {
        result.help_requested = true;
        return result;
      }
      if (!def->takes_value()) {
        store_flag(options, *def);
        continue;
      }
      std::string attached = arg.substr(k + 1);
      if (attached.starts_with("=")) attached.erase(0, 1);
      // The test uses the length before "=" was removed, so "-p=" passes an empty value on instead
      // of taking the next argument.
      store_value(options, *def, k + 1 < arg.size() ? attached : next_value(*def));
      break;
    }
  }
  return result;
}

// The member templates are defined in this source file and the header declares these
// instantiations extern, so a parser for another record type needs its own line here.
template class BasicOptionParser<ConversionOptions>;
template class BasicOptionParser<PanelOptions>;

OptionParser makeParser() { return {"tav-c2e", "tav-c2e [options] [input]", option_table()}; }

PanelOptionParser make_panel_parser() {
  return {"tav-c2p", "tav-c2p [options] [input]", panel_option_table()};
}

}  // namespace pagelark
