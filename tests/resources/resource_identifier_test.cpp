#include "resource_table_expectations.h"
#include "resources/resource_identifier.h"

#include <gtest/gtest.h>

namespace {
TEST(ResourceIdentifier, EveryTableFileNameGivesItsIdentifier) {
  for (const auto& resource : expectedResources)
    EXPECT_EQ(resourceIdentifierForFileName(resource.fileName), resource.identifier) << resource.fileName;
}

TEST(ResourceIdentifier, RuleOnUnusualNames) {
  struct Case {
    const char* fileName;
    const char* identifier;
  };
  const Case cases[] = {
      {"a.b.c", "a_b_c"},                     // every dot becomes an underscore
      {"my file (2)-v.png", "myfile2v_png"},  // spaces, brackets and dashes are dropped
      {"9lives.png", "_9lives_png"},          // a leading digit gets an underscore
      {"_9.png", "_9_png"},                   // an underscore already leads
      {"caf\xc3\xa9.png", "caf_png"},         // bytes outside ASCII are dropped
      {"", ""},
  };

  for (const auto& c : cases) EXPECT_EQ(resourceIdentifierForFileName(c.fileName), c.identifier) << c.fileName;
}
}  // namespace
