// A shared library opened on demand, when a program first needs it rather than at every start:
// its calls looked up one by one, the first that cannot be had giving the reason.
#pragma once

#include <dlfcn.h>

#include <string>

namespace brimet::files {

/// Opens the library by its versioned name; `operator()` then fills in one call after another.
/// Once the library or a call is missing, `*why` says "SONAME cannot be loaded: REASON" (the
/// loader's words, or "NAME is missing from it") and the later calls are left null. The library
/// stays open for the rest of the process.
class LibraryFinder {
 public:
  LibraryFinder(const char* soname, std::string* why) : soname_(soname), why_(why) {
    why_->clear();
    lib_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (lib_ == nullptr) Fail(dlerror());
  }

  template <typename Fn>
  void operator()(Fn* fn, const char* name) {
    if (!why_->empty()) return;
    *fn = reinterpret_cast<Fn>(dlsym(lib_, name));
    if (*fn == nullptr) Fail(std::string(name) + " is missing from it");
  }

  bool found() const { return why_->empty(); }

 private:
  void Fail(const std::string& reason) {
    *why_ = std::string(soname_) + " cannot be loaded: " + reason;
  }

  const char* soname_;
  std::string* why_;
  void* lib_ = nullptr;
};

}  // namespace brimet::files
