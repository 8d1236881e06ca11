// Stand-ins for the conversion stages that are not part of this build yet. They fail clearly
// instead of pretending to convert.
#include "convert/check_tools.hpp"
#include "convert/driver.hpp"
#include "core/errors.hpp"

namespace pagelark {

namespace {

[[noreturn]] void not_built(const std::string& what) {
  throw general_failure(what + " is not available in this build yet: only option checking works.");
}

}  // namespace

std::vector<std::string> makeBook(const std::string& /*source*/, ConversionContext& context) {
  // The first step of a conversion: a command-line MOBI conversion needs KindleGen before any
  // work folder is made.
  if (context.qtgui == nullptr) checkTools(context.options);
  not_built("Book conversion");
}

}  // namespace pagelark
