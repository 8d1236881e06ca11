/*
 * Finds the folder the engine's own binary was loaded from, opens a module beside it and returns
 * the table that the module's entry point hands out. Trouble comes back as null plus a text in
 * `error`; EngineModule turns that null into a failure.
 */
#include "core/engine_module.hpp"

#include <dlfcn.h>

#include <filesystem>

namespace pagelark {

const void* load_engine_module(const char* file, const char* entry, std::string& error) {
  Dl_info engine{};
  if (dladdr(reinterpret_cast<const void*>(&load_engine_module), &engine) == 0 ||
      engine.dli_fname == nullptr) {
    error = "the engine's own file cannot be found";
    return nullptr;
  }
  const std::filesystem::path module = std::filesystem::path(engine.dli_fname).parent_path() / file;
  // RTLD_NOW makes a missing symbol fail here, where it can be reported, instead of at some later
  // call.
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : module.string() + " cannot be loaded";
    return nullptr;
  }
  using Entry = const void* (*)();
  const auto start = reinterpret_cast<Entry>(dlsym(handle, entry));
  const void* table = start != nullptr ? start() : nullptr;
  if (table == nullptr) error = module.string() + " has no entry point " + entry;
  return table;  // stays loaded until the process ends
}

}  // namespace pagelark
