#include "embedded_resource_source_paths.h"
#include "resource_table_expectations.h"
#include "resources/embedded_resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {
std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string bytesOf(const char* data, int size) {
  return data == nullptr ? std::string() : std::string(data, static_cast<size_t>(size));
}

int indexOfFileName(const char* fileName) {
  for (int i = 0; i < expectedResourceCount; ++i)
    if (std::strcmp(expectedResources[i].fileName, fileName) == 0) return i;
  return -1;
}

static_assert(embeddedResourceCount == expectedResourceCount);
static_assert(std::size(embeddedResourceSourcePaths) == expectedResourceCount);

TEST(EmbeddedResourceTable, TablesListIdentifiersAndFileNamesInOrder) {
  for (int i = 0; i < embeddedResourceCount; ++i) {
    EXPECT_STREQ(embeddedResourceIds[i], expectedResources[i].identifier) << "entry " << i;
    EXPECT_STREQ(embeddedResourceFileNames[i], expectedResources[i].fileName) << "entry " << i;
  }
}

// Every entry holds exactly the bytes of the file it was made from, followed by
// one zero byte outside the size, reachable by identifier and by file name.
TEST(EmbeddedResourceTable, EveryEntryHoldsItsFileBytes) {
  for (int i = 0; i < embeddedResourceCount; ++i) {
    SCOPED_TRACE(expectedResources[i].fileName);
    const auto fileBytes = readFile(embeddedResourceSourcePaths[i]);

    int size = -1;
    const char* data = getEmbeddedResource(expectedResources[i].identifier, size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, static_cast<int>(fileBytes.size()));
    EXPECT_GT(size, 0);
    // Compared as one value: a mismatch of megabytes is not worth printing.
    EXPECT_TRUE(bytesOf(data, size) == fileBytes) << "embedded bytes differ from the file";
    EXPECT_EQ(data[size], '\0');

    int sizeByName = -1;
    EXPECT_EQ(findEmbeddedResourceByFileName(expectedResources[i].fileName, sizeByName), data);
    EXPECT_EQ(sizeByName, size);

    // No copies: the same pointer every time.
    int again = 0;
    EXPECT_EQ(getEmbeddedResource(expectedResources[i].identifier, again), data);
  }
}

TEST(EmbeddedResourceTable, InfoImageIsThePngFile) {
  int size = 0;
  const char* data = getEmbeddedResource("info_png", size);
  ASSERT_NE(data, nullptr);
  ASSERT_GE(size, 8);
  EXPECT_EQ(std::string(data, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(size, static_cast<int>(readFile(embeddedResourceSourcePaths[indexOfFileName("info.png")]).size()));
}

TEST(EmbeddedResourceTable, UnknownIdentifiersGiveNullAndSizeZero) {
  // A file name is not an identifier; nor are near misses of one.
  for (const char* identifier : {"info.png", "Info_png", "info_png ", "info_pn", "about", "nothing_here"}) {
    int size = 123;
    EXPECT_EQ(getEmbeddedResource(identifier, size), nullptr) << identifier;
    EXPECT_EQ(size, 0) << identifier;
  }
}

TEST(EmbeddedResourceTable, NullAndEmptyIdentifiersGiveNullAndSizeZero) {
  int size = 123;
  EXPECT_EQ(getEmbeddedResource(nullptr, size), nullptr);
  EXPECT_EQ(size, 0);

  size = 123;
  EXPECT_EQ(getEmbeddedResource("", size), nullptr);
  EXPECT_EQ(size, 0);
}

// Selection is by hash alone. Raising one byte by k and lowering the next by 31k
// keeps h*31 + c unchanged, so these texts collide with "info_png" ('n','g').
TEST(EmbeddedResourceTable, AnyIdentifierWithAListedHashSelectsThatResource) {
  int infoSize = 0;
  const char* info = getEmbeddedResource("info_png", infoSize);
  ASSERT_NE(info, nullptr);

  int size = 0;
  EXPECT_EQ(getEmbeddedResource("info_poH", size), info);  // 'n'+1, 'g'-31
  EXPECT_EQ(size, infoSize);

  // 'n'+4 and 'g'-124 = -21, which only a signed byte can be: 0xEB.
  size = 0;
  EXPECT_EQ(getEmbeddedResource("info_pr\xEB", size), info);
  EXPECT_EQ(size, infoSize);

  // 'n'-1 and 0x86 would collide if bytes were unsigned (103 + 31 = 134);
  // as a signed byte 0x86 is -122, so nothing matches.
  size = 123;
  EXPECT_EQ(getEmbeddedResource("info_pm\x86", size), nullptr);
  EXPECT_EQ(size, 0);
}

TEST(EmbeddedResourceTable, FileNameLookupFindsAProfileDocument) {
  // Profile 10 of the profile table; its document follows the 16 assets.
  const int entry = 16 + 10;
  ASSERT_STREQ(embeddedResourceFileNames[entry], "Oakenshade.amp");

  int size = 0;
  const char* data = findEmbeddedResourceByFileName("Oakenshade.amp", size);
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(bytesOf(data, size) == readFile(embeddedResourceSourcePaths[entry]));

  int byIdentifierSize = 0;
  EXPECT_EQ(data, getEmbeddedResource("Oakenshade_amp", byIdentifierSize));
  EXPECT_EQ(size, byIdentifierSize);
}

TEST(EmbeddedResourceTable, FileNameLookupIsExact) {
  for (const char* fileName : {"oakenshade.amp", "OAKENSHADE.AMP", " Oakenshade.amp", "Oakenshade.amp ",
                               "models/Oakenshade.amp", "Oakenshade", "Oakenshade_amp", ""}) {
    int size = 123;
    EXPECT_EQ(findEmbeddedResourceByFileName(fileName, size), nullptr) << '"' << fileName << '"';
    EXPECT_EQ(size, 0) << '"' << fileName << '"';
  }

  int size = 123;
  EXPECT_EQ(findEmbeddedResourceByFileName(static_cast<const char*>(nullptr), size), nullptr);
  EXPECT_EQ(size, 0);
}
}  // namespace
