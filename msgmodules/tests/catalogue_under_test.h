// One catalogue as the tests see it: its four functions, however they were bound
// (linked in directly in the native build, or from the loaded DLL under Wine).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue.h"

struct CatalogueUnderTest {
  std::string name;
  const MessageChar* (*getMessageName)(int);
  int (*getMessageSystemVersion)();
  uint32_t (*getResourceID)(const MessageChar*);
  int (*numberOfMessages)();

  std::basic_string<MessageChar> key(int index) const { return getMessageName(index); }
  uint32_t id(const std::basic_string<MessageChar>& key) const { return getResourceID(key.c_str()); }
};

// Supplied by the harness of each build.
std::vector<CatalogueUnderTest> CataloguesUnderTest();

// What each module is expected to hold.
struct CatalogueFacts {
  const char* name;
  int count;
  const char* lastKey;
};
const CatalogueFacts& FactsOf(const std::string& name);

std::basic_string<MessageChar> Key(const char* ascii);
std::string Narrow(const std::basic_string<MessageChar>& key);
