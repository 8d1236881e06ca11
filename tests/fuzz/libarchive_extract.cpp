// The libarchive reader: type, one entry read, and safe extraction of any archive kind.
#include "fuzz_support.hpp"
#include "sources/archive_readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pagelark;
  const auto archive = fuzz::write_input({data, size}, "input.cbr");
  fuzz::expect_clean_refusal([&] {
    (void)archive_detail::libarchive_type(archive);
    (void)archive_detail::is_refused_format(archive);
    (void)archive_detail::libarchive_read_entry(archive, "ComicInfo.xml");
  });
  fuzz::expect_clean_refusal(
      [&] { (void)archive_detail::extract_libarchive(archive, fuzz::fresh_folder("target")); });
  return 0;
}
