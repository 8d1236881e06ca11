// Our ZIP reader: listing and reading every member, and safe extraction.
#include "core/zip_reader.hpp"
#include "fuzz_support.hpp"
#include "sources/archive_readers.hpp"

// Member reads and extraction have separate guards, so a Failure while reading does not keep the
// same archive from being extracted.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pagelark;
  const auto archive = fuzz::write_input({data, size}, "input.cbz");
  fuzz::expect_clean_refusal([&] {
    const ZipReader zip(archive);
    // A Failure on one member ends the loop, leaving later members unread.
    for (std::size_t i = 0; i < zip.entries().size(); ++i) (void)zip.read(i, 1U << 20U);
  });
  fuzz::expect_clean_refusal(
      [&] { (void)archive_detail::extract_zip(archive, fuzz::fresh_folder("target")); });
  return 0;
}
