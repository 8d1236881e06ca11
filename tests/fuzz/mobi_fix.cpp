// The in-place MOBI header fix on arbitrary bytes.
#include "fuzz_support.hpp"
#include "writers/dual_meta_fix.hpp"

// Gives the fix a scratch file it can rewrite in place, and accepts a Failure as an answer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pagelark;
  const auto mobi = fuzz::write_input({data, size}, "input.mobi");
  static const std::string asin = "0123456789abcdef0123456789abcdef0123";
  fuzz::expect_clean_refusal([&] {
    // An even input size passes true and an odd one false, so both settings are reached.
    DualMobiMetaFix(mobi, {reinterpret_cast<const std::uint8_t*>(asin.data()), asin.size()},
                    size % 2 == 0);
  });
  return 0;
}
