/*
 * Checks that looking up an embedded resource by file name gives the same data pointer and size as
 * looking it up by its id, for every listed file. It also checks that any name that differs from a
 * listed one finds nothing and sets the size to zero: a change of case, surrounding spaces, a
 * folder prefix, a different separator, trailing bytes, or an empty name.
 */
#include "plugin/embedded_resources.h"

#include <gtest/gtest.h>

namespace {
TEST(EmbeddedResourceByJuceFileName, EveryFileNameFindsItsResource) {
  for (int i = 0; i < embeddedResourceCount; ++i) {
    int expectedSize = 0;
    const char* expected = getEmbeddedResource(embeddedResourceIds[i], expectedSize);
    ASSERT_NE(expected, nullptr) << embeddedResourceFileNames[i];

    // Starts at -1 so that the size check below proves the lookup wrote it.
    int size = -1;
    EXPECT_EQ(findEmbeddedResourceByFileName(juce::String(embeddedResourceFileNames[i]), size), expected)
        << embeddedResourceFileNames[i];
    EXPECT_EQ(size, expectedSize) << embeddedResourceFileNames[i];
  }
}

TEST(EmbeddedResourceByJuceFileName, OnlyExactNamesMatch) {
  const juce::String names[] = {
      "oakenshade.amp",        "Oakenshade.AMP", "Oakenshade.amp ", " Oakenshade.amp",
      "models/Oakenshade.amp", "Oakenshade_amp", juce::String(),    juce::String::fromUTF8("Oakenshade.amp\xc3\xa9")};

  for (const auto& name : names) {
    // Nonzero, so a miss must actively reset the size to 0.
    int size = 123;
    EXPECT_EQ(findEmbeddedResourceByFileName(name, size), nullptr) << '"' << name << '"';
    EXPECT_EQ(size, 0) << '"' << name << '"';
  }
}
}  // namespace
