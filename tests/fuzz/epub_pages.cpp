// EPUB page extraction: container, package document and page documents of an EPUB source, as
// the work folder stage reads them.
#include "convert/work_folder.hpp"
#include "fuzz_support.hpp"
#include "options/check_options.hpp"
#include "options/option_table.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pagelark;
  const auto epub = fuzz::write_input({data, size}, "input.epub");
  fuzz::expect_clean_refusal([&] {
    ConversionContext context;
    ConversionOptions options = default_options();
    options.input = {epub.string()};
    context.options = checkOptions(options);
    (void)getWorkFolder(epub.string(), context);
  });  // the context's work folders go with it
  return 0;
}
