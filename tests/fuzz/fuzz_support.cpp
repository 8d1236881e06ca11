#include "fuzz_support.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <fstream>

#include "core/engine_module.hpp"

namespace pagelark::fuzz {

namespace {

struct Scratch {
  std::filesystem::path path;
  Scratch() {
    path = std::filesystem::temp_directory_path() / ("pagelark-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// libFuzzer measures the code that is loaded when it starts; the engine loads its modules (the
// ZIP, archive, PDF and rare-image code) on first use, which would leave them unmeasured. Every
// module beside the engine is loaded here, before main; the engine's own loading then finds it
// loaded.
[[gnu::constructor]] void load_engine_modules() {
  Dl_info engine{};
  if (dladdr(reinterpret_cast<const void*>(&load_engine_module), &engine) == 0 ||
      engine.dli_fname == nullptr) {
    return;
  }
  std::error_code ec;
  const auto folder = std::filesystem::path(engine.dli_fname).parent_path();
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("libpagelark-") && name.ends_with(".so")) {
      (void)dlopen(entry.path().c_str(), RTLD_NOW | RTLD_LOCAL);
    }
  }
}

}  // namespace

const std::filesystem::path& scratch() {
  static const Scratch folder;
  return folder.path;
}

std::filesystem::path write_input(std::span<const std::uint8_t> data, const std::string& name) {
  const std::filesystem::path path = scratch() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return path;
}

std::filesystem::path fresh_folder(const std::string& name) {
  const std::filesystem::path path = scratch() / name;
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
  std::filesystem::create_directories(path);
  return path;
}

}  // namespace pagelark::fuzz
