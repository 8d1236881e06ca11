#pragma once
// MuPDF contexts for the engine (engine-internal; includes MuPDF's headers).
//
// One process-wide base context with locks; every thread that works with MuPDF clones it and
// opens its own documents. MuPDF reports errors with longjmp, so each call that may fail runs in
// mupdf_call, whose body must hold no C++ object with a destructor and must not return early.
extern "C" {
#include <mupdf/fitz.h>
}

#include <string>
#include <utility>

#include "core/errors.hpp"

namespace pagelark::mupdf {

// A clone of the base context for the calling thread, dropped on scope exit.
class ThreadContext {
 public:
  ThreadContext();
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;
  ~ThreadContext();
  [[nodiscard]] fz_context* get() const { return ctx_; }

 private:
  fz_context* ctx_;
};

// Runs `body` under fz_try; a MuPDF error becomes a general failure "<what>: <message>".
template <typename Body>
void mupdf_call(fz_context* ctx, const char* what, Body&& body) {
  fz_try(ctx) { body(); }
  // fz_catch has left MuPDF's error stack by the time its block runs, so throwing is safe.
  fz_catch(ctx) { throw general_failure(std::string(what) + ": " + fz_caught_message(ctx)); }
}

// Owners that drop MuPDF objects on scope exit.
template <typename T, void (*Drop)(fz_context*, T*)>
class Owned {
 public:
  Owned(fz_context* ctx, T* object) : ctx_(ctx), object_(object) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (object_ != nullptr) Drop(ctx_, object_);
  }
  [[nodiscard]] T* get() const { return object_; }

 private:
  fz_context* ctx_;
  T* object_;
};

using Document = Owned<fz_document, fz_drop_document>;
using Page = Owned<fz_page, fz_drop_page>;
using Pixmap = Owned<fz_pixmap, fz_drop_pixmap>;
using Image = Owned<fz_image, fz_drop_image>;
using Buffer = Owned<fz_buffer, fz_drop_buffer>;
using TextPage = Owned<fz_stext_page, fz_drop_stext_page>;
using Outline = Owned<fz_outline, fz_drop_outline>;

// Opens `path`; fails like mupdf_call, and for a document that needs a password.
[[nodiscard]] fz_document* open_document(fz_context* ctx, const std::string& path);

}  // namespace pagelark::mupdf
