#pragma once
// Parts of the engine that bring libraries few conversions need (archive readers, decoders of
// rare image formats) are built as modules of their own beside the engine's file and loaded on
// their first use, so that programs do not load those libraries at every start.
#include <mutex>
#include <string>

#include "core/errors.hpp"

namespace pagelark {

// Loads the module `file` from the folder of the engine's own file and returns what its entry
// point `entry` (extern "C", no arguments) returns; null with `error` set when it cannot.
const void* load_engine_module(const char* file, const char* entry, std::string& error);

// The table a module's entry point hands out, loaded on the first call and kept for the
// process; a module that cannot be loaded fails every call with a general failure that names
// `what` and asks for a reinstall.
template <typename Table>
class EngineModule {
 public:
  EngineModule(const char* file, const char* entry, const char* what)
      : file_(file), entry_(entry), what_(what) {}

  const Table& get() {
    std::call_once(once_, [this] {
      table_ = static_cast<const Table*>(load_engine_module(file_, entry_, error_));
    });
    if (table_ == nullptr) {
      throw general_failure(std::string("Cannot load ") + what_ + " (" + error_ +
                            "). Reinstall Pagelark.");
    }
    return *table_;
  }

 private:
  const char* file_;
  const char* entry_;
  const char* what_;
  std::once_flag once_;
  const Table* table_ = nullptr;
  std::string error_;
};

}  // namespace pagelark
