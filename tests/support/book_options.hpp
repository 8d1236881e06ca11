#pragma once
// Options records of two ordinary target devices, for the book-writer tests.
#include "options/conversion_options.hpp"

namespace pagelark::testing {

// A Kindle Paperwhite 5 book (1236 x 1648 screen).
inline ConversionOptions kindle_book_options() {
  ConversionOptions options;
  options.profile = "KPW5";
  options.profileData = {"Kindle Paperwhite 5/Signature Edition", 1236, 1648, {}, 1.8};
  options.iskindle = true;
  options.language = "en-US";
  options.uuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  return options;
}

// The same book for a Kobo: no Kindle markup, the screen left as it is.
inline ConversionOptions kobo_book_options() {
  ConversionOptions options = kindle_book_options();
  options.profile = "KoC";
  options.iskindle = false;
  options.isKobo = true;
  return options;
}

}  // namespace pagelark::testing
