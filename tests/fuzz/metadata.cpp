// ComicInfo.xml: parsing, writing back, and parsing what was written.
#include <optional>

#include "fuzz_support.hpp"
#include "sources/metadata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pagelark;
  const auto xml = fuzz::write_input({data, size}, "ComicInfo.xml");
  bool written = false;
  fuzz::expect_clean_refusal([&] {
    MetadataParser parser(xml.string());
    parser.saveXML();
    written = true;
  });
  if (!written) return 0;
  // What we wrote ourselves must always read back.
  try {
    const MetadataParser again(xml.string());
  } catch (const Failure&) {
    __builtin_trap();
  }
  return 0;
}
