// The option parser and option checking on arbitrary argument vectors (arguments separated by
// NUL bytes).
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "options/check_options.hpp"
#include "options/parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pagelark;
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  static const OptionParser parser = makeParser();
  static const PanelOptionParser panel_parser = make_panel_parser();
  try {
    const ParsedArguments parsed = parser.parse(args);
    fuzz::expect_clean_refusal([&] { (void)checkOptions(parsed.options); });
  } catch (const UsageError&) {
    // The usage error is the answer to a malformed line.
  }
  try {
    (void)panel_parser.parse(args);
  } catch (const UsageError&) {
  }
  return 0;
}
