// Replays saved inputs through a fuzz target without libFuzzer: every file named on the command
// line, and every file inside each folder named (in name order), once. Used by the normal test
// build so that seeds and fixed crashes keep passing without clang.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "fuzz_support.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const fs::path given(argv[i]);
    if (fs::is_directory(given)) {
      std::vector<fs::path> folder;
      for (const auto& entry : fs::directory_iterator(given)) {
        if (entry.is_regular_file()) folder.push_back(entry.path());
      }
      std::sort(folder.begin(), folder.end());
      inputs.insert(inputs.end(), folder.begin(), folder.end());
    } else if (fs::is_regular_file(given)) {
      inputs.push_back(given);
    }
  }
  for (const auto& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::cout << "replaying " << input.string() << " (" << bytes.size() << " bytes)\n"
              << std::flush;
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::cout << inputs.size() << " inputs replayed\n";
  return 0;
}
