#pragma once
// Shared pieces of the fuzz targets: every input is handed to the code under test the way users
// hand it files, and any Failure (our clear refusal) is an expected outcome; anything else —
// a crash, a sanitizer report, another exception — is a finding.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace pagelark::fuzz {

// A folder of this process's own, made once and removed at exit.
const std::filesystem::path& scratch();

// Writes `data` to scratch()/`name` and returns that path.
std::filesystem::path write_input(std::span<const std::uint8_t> data, const std::string& name);

// An empty folder scratch()/`name`, emptied first when it exists.
std::filesystem::path fresh_folder(const std::string& name);

// Runs `body`; a Failure is the program's ordinary answer to bad input and is swallowed.
template <typename Body>
void expect_clean_refusal(Body&& body);

}  // namespace pagelark::fuzz

#include "core/errors.hpp"

template <typename Body>
void pagelark::fuzz::expect_clean_refusal(Body&& body) {
  try {
    body();
  } catch (const Failure&) {
    // A clear error for bad input is the sound outcome.
  }
}

// The entry point every target defines (libFuzzer's name).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
