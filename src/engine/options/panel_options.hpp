#pragma once
// The switches of tav-c2p, the webtoon panel splitter (see option_table.cpp for their switches,
// defaults and help).
#include <string>
#include <vector>

namespace pagelark {

struct PanelOptions {
  std::vector<std::string> input;  // directories to cut
  int height{};                    // screen height of the target device
  int width{};                     // screen width of the target device
  bool inPlace{};                  // work in the given directories instead of a copy
  bool merge{};                    // stack every directory's images into one strip first
  bool debug{};                    // write a picture of the cuts beside every split image
};

}  // namespace pagelark
