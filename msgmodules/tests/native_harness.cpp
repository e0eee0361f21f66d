// Native build: one module's table linked in with the lookup functions.
#include "catalogue_under_test.h"

std::vector<CatalogueUnderTest> CataloguesUnderTest() {
  return {{MODULE_NAME, GetMessageName, GetMessageSystemVersion, GetResourceID, NumberOfMessages}};
}
