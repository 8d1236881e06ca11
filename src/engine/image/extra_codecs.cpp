// Loads the AVIF and JPEG XL decoders on the first image that needs them. Their libraries (AV1
// decoders, JPEG XL with Highway and Brotli) took about a third of the start-up of every program
// when loaded with the engine, though few books hold such pages.
#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "core/errors.hpp"
#include "image/codec_internal.hpp"

namespace pagelark::image::detail {

namespace {

struct Loaded {
  const ExtraCodecs* codecs = nullptr;
  std::string error;
};

// The module beside the engine's own file, wherever that was installed or built.
Loaded load_module() {
  Loaded result;
  Dl_info engine{};
  if (dladdr(reinterpret_cast<const void*>(&load_module), &engine) == 0 ||
      engine.dli_fname == nullptr) {
    result.error = "the engine's own file cannot be found";
    return result;
  }
  const std::filesystem::path module =
      std::filesystem::path(engine.dli_fname).parent_path() / PAGELARK_EXTRA_CODECS_FILE;
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    result.error = why != nullptr ? why : module.string() + " cannot be loaded";
    return result;
  }
  using Entry = const ExtraCodecs* (*)();
  const auto entry = reinterpret_cast<Entry>(dlsym(handle, "pagelark_extra_codecs"));
  result.codecs = entry != nullptr ? entry() : nullptr;
  if (result.codecs == nullptr) result.error = module.string() + " has no decoders";
  return result;  // stays loaded until the process ends
}

const ExtraCodecs& extra_codecs() {
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] { loaded = load_module(); });
  if (loaded.codecs == nullptr) {
    throw general_failure("Cannot load the AVIF and JPEG XL decoders (" + loaded.error +
                          "). Reinstall Pagelark.");
  }
  return *loaded.codecs;
}

}  // namespace

Image decode_avif(std::span<const std::uint8_t> data, const DecodeOptions& options) {
  return extra_codecs().decode_avif(data, options);
}

Image decode_jxl(std::span<const std::uint8_t> data, const DecodeOptions& options) {
  return extra_codecs().decode_jxl(data, options);
}

std::optional<std::pair<int, int>> jxl_size(std::span<const std::uint8_t> data) {
  return extra_codecs().jxl_size(data);
}

}  // namespace pagelark::image::detail
