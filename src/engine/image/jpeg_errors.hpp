#pragma once
// libjpeg's error handling as the JPEG code here uses it: a fatal error jumps back to the setjmp
// of the function using the object, with the library's message kept; warnings are counted in
// `num_warnings` and never printed. Functions that call setjmp keep no object with a destructor
// alive across it.
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs size_t and FILE declared first

#include <jpeglib.h>

namespace pagelark::image::detail {

struct JpegErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];  // NOLINT(modernize-avoid-c-arrays): libjpeg writes it
};

// Sets up `err` and returns what a libjpeg object's `err` field is to point at.
jpeg_error_mgr* jpeg_errors(JpegErrorManager& err);

}  // namespace pagelark::image::detail
