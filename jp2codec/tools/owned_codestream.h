// The drivers' codestream: its state is disposed on every way out of the scope that
// owns it, an error's exception included, so that a failing run releases it too.
#pragma once
#include "jp2codec/codestream.h"

class OwnedCodestream {
 public:
  OwnedCodestream() = default;
  OwnedCodestream(const OwnedCodestream&) = delete;
  OwnedCodestream& operator=(const OwnedCodestream&) = delete;
  ~OwnedCodestream() {
    if (handle_.exists()) handle_.dispose();
  }

  // The handle; disposing it through here leaves nothing for the destructor.
  jp2codec::Codestream& operator*() { return handle_; }

 private:
  jp2codec::Codestream handle_;
};
