// The EPUB safety scan and the well-formedness check of every document.
#include "preflight/epub_scan.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pagelark;
  const auto epub = fuzz::write_input({data, size}, "input.epub");
  fuzz::expect_clean_refusal([&] {
    PreflightReport report = scan_epub(epub, "KV", "EPUB");
    check_documents_well_formed(epub, report);
  });
  return 0;
}
