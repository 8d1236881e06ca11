/*
 * Starts MuPDF once for the process and hands each ThreadContext a clone of that base context. The
 * clones share the base's mutexes, through which MuPDF guards its shared state. open_document then
 * works on whichever context the caller passes and returns a document that is open and needs no
 * password.
 */
#include "mupdf/mupdf_context.hpp"

#include <array>
#include <mutex>

namespace pagelark::mupdf {

namespace {

void ignore_message(void* /*user*/, const char* /*message*/) {}

// The base context: created on first use, with the locks MuPDF needs for cloned contexts.
class BaseContext {
 public:
  BaseContext() {
    // MuPDF passes `user` back to both callbacks, which find the mutexes through it. The object
    // must therefore stay at one address, which is why copying is deleted.
    locks_context_.user = this;
    locks_context_.lock = [](void* user, int lock) {
      static_cast<BaseContext*>(user)->locks_[static_cast<std::size_t>(lock)].lock();
    };
    locks_context_.unlock = [](void* user, int lock) {
      static_cast<BaseContext*>(user)->locks_[static_cast<std::size_t>(lock)].unlock();
    };
    ctx_ = fz_new_context(nullptr, &locks_context_, FZ_STORE_DEFAULT);
    if (ctx_ == nullptr) throw general_failure("MuPDF could not start.");
    // Errors reach the user through our failures; MuPDF's own console chatter would only
    // repeat them (or warn about harmless damage it repairs).
    fz_set_error_callback(ctx_, ignore_message, nullptr);
    fz_set_warning_callback(ctx_, ignore_message, nullptr);
    mupdf_call(ctx_, "MuPDF could not start", [this] { fz_register_document_handlers(ctx_); });
  }
  BaseContext(const BaseContext&) = delete;
  BaseContext& operator=(const BaseContext&) = delete;
  // The destructor body runs before the members are destroyed, so the mutexes still exist while
  // MuPDF drops the context.
  ~BaseContext() { fz_drop_context(ctx_); }
  [[nodiscard]] fz_context* get() const { return ctx_; }

 private:
  std::array<std::mutex, FZ_LOCK_MAX> locks_;
  fz_locks_context locks_context_{};
  fz_context* ctx_ = nullptr;
};

BaseContext& base_context() {
  // A function-local static is initialized once even when several threads arrive together; the
  // others wait for it.
  static BaseContext base;
  return base;
}

}  // namespace

ThreadContext::ThreadContext() : ctx_(fz_clone_context(base_context().get())) {
  if (ctx_ == nullptr) throw general_failure("MuPDF could not start.");
}

ThreadContext::~ThreadContext() { fz_drop_context(ctx_); }

fz_document* open_document(fz_context* ctx, const std::string& path) {
  fz_document* document = nullptr;
  const char* name = path.c_str();
  mupdf_call(ctx, "Cannot open the PDF", [&] { document = fz_open_document(ctx, name); });
  int needs_password = 0;
  // The raw document has no owner yet, so both ways of failing drop it by hand. On success the
  // caller takes it over and must drop it.
  try {
    mupdf_call(ctx, "Cannot open the PDF",
               [&] { needs_password = fz_needs_password(ctx, document); });
  } catch (...) {
    fz_drop_document(ctx, document);
    throw;
  }
  if (needs_password != 0) {
    fz_drop_document(ctx, document);
    throw general_failure("The PDF is protected by a password.");
  }
  return document;
}

}  // namespace pagelark::mupdf
