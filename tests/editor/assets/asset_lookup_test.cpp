/*
 * Checks how editor assets are found: embedded data first, then files in Resources folders on
 * disk. The disk tests either build folder trees under a temporary root and call
 * findResourceFileInFolders with a module folder and a working folder, or change the working
 * directory and call findResourceFileOnDisk. The cases fix the search order as the module folder,
 * its parent, the working folder, and then HOLLOWMERE_JUCE under it, each with Resources appended.
 * The AssetLookup fixture switches into a fresh working folder per test so decoy files can be
 * placed there. Image and font loaders are checked against the source files the embedded resources
 * came from.
 */
#include "editor/asset_lookup.h"
#include "editor/module_location.h"
#include "embedded_resource_source_paths.h"
#include "plugin/embedded_resources.h"
#include "temporary_folders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

namespace {

// The thirteen names that loadEmbeddedImage is expected to decode; any other name must give an
// invalid image.
const char* const editorImageFileNames[] = {
    "background_new.png", "orangeknob101.png", "light.png",  "pedal_toggle.png", "lefty.png",
    "lefty_hover.png",    "lefty_clicked.png", "righty.png", "righty_hover.png", "righty_clicked.png",
    "info.png",           "info_clicked.png",  "about.png",
};

// Fonts that are embedded but are not images.
const char* const embeddedFontFileNames[] = {"Roboto-Regular.ttf", "Michroma-Regular.ttf", "1492_Quadrata_lim.TTF"};

// Searches the parallel arrays by index: the embedded name at i has its source path at i. An
// unknown name records a failure and returns a default File.
juce::File sourceFileOf(const char* fileName) {
  for (int i = 0; i < embeddedResourceCount; ++i)
    if (std::strcmp(embeddedResourceFileNames[i], fileName) == 0) return juce::File(embeddedResourceSourcePaths[i]);
  ADD_FAILURE() << fileName << " is not embedded";
  return {};
}

juce::MemoryBlock bytesOf(const juce::File& file) {
  juce::MemoryBlock block;
  // EXPECT rather than ASSERT, so an unreadable file still returns a possibly empty block and lets
  // the caller's checks go on.
  EXPECT_TRUE(file.loadFileAsData(block)) << file.getFullPathName();
  return block;
}

// A small PNG of a size no shipped image has, to tell a disk file apart.
juce::MemoryBlock pngOfSize(int width, int height) {
  juce::Image image(juce::Image::ARGB, width, height, true);
  image.setPixelAt(0, 0, juce::Colours::red);
  juce::MemoryOutputStream out;
  EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
  return out.getMemoryBlock();
}

juce::String familyOfFontFile(const juce::File& file) {
  const auto bytes = bytesOf(file);
  // Builds the typeface from memory and returns an empty name when the bytes are not a font.
  auto typeface = juce::Typeface::createSystemTypefaceFor(bytes.getData(), bytes.getSize());
  return typeface != nullptr ? typeface->getName() : juce::String();
}

bool samePixels(const juce::Image& a, const juce::Image& b) {
  // Differing sizes fail at once, so the pixel loop never reads outside the smaller image.
  if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight()) return false;

  // Every pixel of small images; a dense grid of the large ones.
  const int step = a.getWidth() * a.getHeight() > 200000 ? 7 : 1;

  for (int y = 0; y < a.getHeight(); y += step)
    for (int x = 0; x < a.getWidth(); x += step)
      if (a.getPixelAt(x, y) != b.getPixelAt(x, y)) return false;

  return true;
}

//==============================================================================
// The four disk folders, with a module folder M = <root>/plugin/bin (its parent
// <root>/plugin) and a working folder W = <root>/work.
struct DiskCase {
  const char* label;
  // Each file gets 2 x 2 PNG content; only its existence matters to the search.
  std::vector<const char*> files;    // created, relative to <root>
  // Folders made at file-like paths check that a directory named like the asset does not count as
  // a hit.
  std::vector<const char*> folders;  // created, relative to <root>
  const char* query;
  const char* expected;  // relative to <root>; empty: not found
};

void PrintTo(const DiskCase& diskCase, std::ostream* out) { *out << diskCase.label; }

// Each case places files and folders, then names the single path the search must return; a later
// candidate wins only when every earlier one is missing or is a folder.
const DiskCase diskCases[] = {
    {"module folder", {"plugin/bin/Resources/a.png"}, {}, "a.png", "plugin/bin/Resources/a.png"},
    {"module folder before working folder",
     {"plugin/bin/Resources/a.png", "work/Resources/a.png", "work/HOLLOWMERE_JUCE/Resources/a.png"},
     {},
     "a.png",
     "plugin/bin/Resources/a.png"},
    {"parent of module folder",
     {"plugin/Resources/a.png", "work/Resources/a.png"},
     {},
     "a.png",
     "plugin/Resources/a.png"},
    {"folder named like the asset is skipped",
     {"plugin/Resources/a.png"},
     {"plugin/bin/Resources/a.png"},
     "a.png",
     "plugin/Resources/a.png"},
    {"working folder",
     {"work/Resources/a.png", "work/HOLLOWMERE_JUCE/Resources/a.png"},
     {},
     "a.png",
     "work/Resources/a.png"},
    {"project folder under the working folder",
     {"work/HOLLOWMERE_JUCE/Resources/a.png"},
     {"work/Resources/a.png"},
     "a.png",
     "work/HOLLOWMERE_JUCE/Resources/a.png"},
    {"only folders", {}, {"plugin/bin/Resources/a.png", "work/HOLLOWMERE_JUCE/Resources/a.png"}, "a.png", ""},
    {"nothing", {}, {}, "a.png", ""},
#if JUCE_WINDOWS
    // The name is passed on unchanged; Windows file names ignore case.
    {"name keeps its case", {"work/Resources/a.png"}, {}, "A.png", "work/Resources/A.png"},
#else
    {"name is case-sensitive", {"work/Resources/a.png"}, {}, "A.png", ""},
#endif
    {"name is not trimmed", {"work/Resources/a.png"}, {}, " a.png", ""},
    {"empty name is the Resources folder itself", {"work/Resources/a.png"}, {}, "", ""},
    {"file directly in the module folder is not a candidate", {"plugin/bin/a.png", "work/a.png"}, {}, "a.png", ""},
};

class DiskFolders : public testing::TestWithParam<DiskCase> {};

TEST_P(DiskFolders, FirstExistingFileWins) {
  const auto& diskCase = GetParam();
  ScopedTemporaryFolder root;

  // Both roots always exist, so only the contents of the Resources folders vary from case to case.
  root.makeFolder("plugin/bin");
  root.makeFolder("work");

  for (const auto* folder : diskCase.folders) root.makeFolder(folder);

  for (const auto* file : diskCase.files) root.write(file, pngOfSize(2, 2));

  const auto found =
      findResourceFileInFolders(diskCase.query, root.get().getChildFile("plugin/bin"), root.get().getChildFile("work"));

  const juce::String expected(diskCase.expected);
  // Found paths are full paths. An empty expected value means the search must return an empty
  // String, not the path of the root.
  EXPECT_EQ(found, expected.isEmpty() ? juce::String() : root.get().getChildFile(expected).getFullPathName());
}

// Labels become test names by dropping every character except letters and spaces, then turning
// spaces into underscores; for example, "name is case-sensitive" becomes name_is_casesensitive.
INSTANTIATE_TEST_SUITE_P(Cases, DiskFolders, testing::ValuesIn(diskCases), [](const auto& info) {
  return juce::String(info.param.label)
      .retainCharacters("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ ")
      .replaceCharacter(' ', '_')
      .toStdString();
});

TEST(DiskFoldersWithoutModule, UnknownModuleFolderContributesNoCandidates) {
  ScopedTemporaryFolder root;
  const auto file = root.write("work/Resources/a.png", pngOfSize(2, 2));

  // With an empty module folder, the working folder alone is still searched.
  EXPECT_EQ(findResourceFileInFolders("a.png", juce::File(), root.get().getChildFile("work")), file.getFullPathName());
  // With no folder known at all nothing is searched, not even "/Resources".
  EXPECT_EQ(findResourceFileInFolders("a.png", juce::File(), juce::File()), juce::String());
}

// The real search: the working directory is W, and the module folder is the
// folder of the module holding the editor code (here the test executable).
TEST(FindResourceFileOnDisk, UsesTheWorkingDirectory) {
  ScopedTemporaryFolder work;
  // A random hex part gives a name no real file is likely to have, beside the module or anywhere
  // else.
  const auto name =
      "hollowmere_probe_" + juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()) + ".png";
  const auto inProjectFolder = work.write("HOLLOWMERE_JUCE/Resources/" + name, pngOfSize(2, 2));

  ScopedWorkingDirectory inWork(work.get());
  // Only the project folder has the file, so it is found there.
  EXPECT_EQ(findResourceFileOnDisk(name), inProjectFolder.getFullPathName());

  const auto inResources = work.write("Resources/" + name, pngOfSize(2, 2));
  // Once W/Resources also holds the file, it wins over the project folder beneath W.
  EXPECT_EQ(findResourceFileOnDisk(name), inResources.getFullPathName());

  EXPECT_EQ(findResourceFileOnDisk(name + ".missing"), juce::String());
}

TEST(FindResourceFileOnDisk, UsesTheModuleFolderFirst) {
  // The module here is the test executable, so the probe goes next to it.
  const auto moduleFolder = getPluginModuleFile().getParentDirectory();
  ASSERT_TRUE(moduleFolder.isDirectory());

  const auto name =
      "hollowmere_probe_" + juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()) + ".png";
  const auto resources = moduleFolder.getChildFile("Resources");
  // Remembers whether Resources existed, so the cleanup removes only a folder this test created.
  const bool createdResources = !resources.exists();
  ASSERT_TRUE(resources.createDirectory().wasOk());
  const auto besideModule = resources.getChildFile(name);
  // A single byte is enough, because only the file's existence is checked.
  ASSERT_TRUE(besideModule.replaceWithData("x", 1));

  ScopedTemporaryFolder work;
  work.write("Resources/" + name, pngOfSize(2, 2));
  {
    ScopedWorkingDirectory inWork(work.get());
    // The module folder's copy wins over the working folder's copy.
    EXPECT_EQ(findResourceFileOnDisk(name), besideModule.getFullPathName());
  }

  besideModule.deleteFile();
  if (createdResources) resources.deleteRecursively();
}

//==============================================================================
class AssetLookup : public testing::Test {
 protected:
  // Declared before inWork, which is initialised from it, so the folder exists before the working
  // directory is switched to it.
  ScopedTemporaryFolder work;
  ScopedWorkingDirectory inWork{work.get()};
};

TEST_F(AssetLookup, EveryEditorImageIsTheDecodedEmbeddedFile) {
  for (const auto* fileName : editorImageFileNames) {
    SCOPED_TRACE(fileName);
    const auto image = loadEmbeddedImage(fileName);
    ASSERT_TRUE(image.isValid());

    const auto fromFile = juce::ImageFileFormat::loadFrom(sourceFileOf(fileName));
    ASSERT_TRUE(fromFile.isValid());
    EXPECT_TRUE(samePixels(image, fromFile));

    // Decoded once: the cache hands back the same pixels.
    EXPECT_EQ(loadEmbeddedImage(fileName).getPixelData(), image.getPixelData());
    // loadImageResource returns the same cached embedded image for an embedded name.
    EXPECT_EQ(loadImageResource(fileName).getPixelData(), image.getPixelData());
  }
}

TEST_F(AssetLookup, OnlyTheThirteenEditorImagesAreEmbeddedImages) {
  // Case changes, a trailing space, a path prefix, a missing extension, a non-image resource and
  // the empty name all miss, so matching is exact.
  for (const char* fileName :
       {"Roboto-Regular.ttf", "Oakenshade.amp", "ABOUT.PNG", "about.png ", "about", "Resources/about.png", ""})
    EXPECT_FALSE(loadEmbeddedImage(fileName).isValid()) << '"' << fileName << '"';
}

TEST_F(AssetLookup, EmbeddedImageWinsOverADiskFile) {
  // The disk decoy is 3 x 5, so any disk hit would show as a different size.
  work.write("Resources/about.png", pngOfSize(3, 5));
  const auto image = loadImageResource("about.png");
  ASSERT_TRUE(image.isValid());
  EXPECT_TRUE(samePixels(image, juce::ImageFileFormat::loadFrom(sourceFileOf("about.png"))));
}

TEST_F(AssetLookup, ImageNameInCapitalsIsLookedForOnDiskUnderThatName) {
  // Checked before any disk file exists, so this miss comes from the embedded lookup alone.
  EXPECT_FALSE(loadImageResource("ABOUT.PNG").isValid());

  work.write("Resources/about.png", pngOfSize(4, 4));
#if JUCE_WINDOWS
  // The name reaches the file system unchanged, and Windows file names ignore case.
  EXPECT_EQ(loadImageResource("ABOUT.PNG").getWidth(), 4);
#else
  EXPECT_FALSE(loadImageResource("ABOUT.PNG").isValid());
#endif

  // Once a file with the exact capitalised name exists, it is found on every platform.
  work.write("Resources/ABOUT.PNG", pngOfSize(3, 5));
  const auto image = loadImageResource("ABOUT.PNG");
  ASSERT_TRUE(image.isValid());
  EXPECT_EQ(image.getWidth(), 3);
  EXPECT_EQ(image.getHeight(), 5);
}

TEST_F(AssetLookup, EmbeddedNonImageIsLookedForOnDisk) {
  EXPECT_FALSE(loadImageResource("Roboto-Regular.ttf").isValid());

  // PNG bytes under a font name decode as an image, so the disk loader goes by content, not by
  // extension.
  work.write("HOLLOWMERE_JUCE/Resources/Roboto-Regular.ttf", pngOfSize(3, 5));
  const auto image = loadImageResource("Roboto-Regular.ttf");
  ASSERT_TRUE(image.isValid());
  EXPECT_EQ(image.getWidth(), 3);
}

TEST_F(AssetLookup, UndecodableOrMissingDiskImageIsNull) {
  // 13 is the length of the text, which is not an image, so decoding fails and the result is
  // invalid.
  work.write("Resources/broken.png", juce::MemoryBlock("not a picture", 13));
  EXPECT_FALSE(loadImageResource("broken.png").isValid());
  EXPECT_FALSE(loadImageResource("nowhere.png").isValid());

  // A directory named like an image is not read as one.
  work.makeFolder("Resources/folder.png");
  EXPECT_FALSE(loadImageResource("folder.png").isValid());
}

TEST_F(AssetLookup, EmbeddedFontsNeverTouchTheDisk) {
  // A different font under each name in W/Resources: only a lookup that
  // went to the disk would see it.
  for (const auto* fileName : embeddedFontFileNames) {
    SCOPED_TRACE(fileName);
    const auto expectedFamily = familyOfFontFile(sourceFileOf(fileName));
    ASSERT_TRUE(expectedFamily.isNotEmpty());

    // The decoy is always a different embedded font, so a disk hit would show up as the wrong
    // family name.
    const auto decoy = juce::String(fileName) == "Roboto-Regular.ttf" ? sourceFileOf("Michroma-Regular.ttf")
                                                                      : sourceFileOf("Roboto-Regular.ttf");
    ASSERT_NE(familyOfFontFile(decoy), expectedFamily) << "the decoy must be another family";
    work.write(juce::String("Resources/") + fileName, bytesOf(decoy));

    const auto typeface = loadTypefaceResource(fileName);
    ASSERT_NE(typeface, nullptr);
    EXPECT_EQ(typeface->getName(), expectedFamily);
  }
}

TEST_F(AssetLookup, EmbeddedDataThatIsNoFontGivesNullWithoutTheDisk) {
  // info.png is embedded but not a font. A real font placed on disk under that name is still not
  // used, so an embedded name never falls back to the disk.
  work.write("Resources/info.png", bytesOf(sourceFileOf("Roboto-Regular.ttf")));
  EXPECT_EQ(loadTypefaceResource("info.png"), nullptr);
}

TEST_F(AssetLookup, FontNotEmbeddedComesFromTheDisk) {
  EXPECT_EQ(loadTypefaceResource("Extra-Font.ttf"), nullptr);

  // An existing font's bytes under a new name, in the project folder: a hit must report that
  // font's family.
  work.write("HOLLOWMERE_JUCE/Resources/Extra-Font.ttf", bytesOf(sourceFileOf("Roboto-Regular.ttf")));
  const auto typeface = loadTypefaceResource("Extra-Font.ttf");
  ASSERT_NE(typeface, nullptr);
  EXPECT_EQ(typeface->getName(), familyOfFontFile(sourceFileOf("Roboto-Regular.ttf")));

#if JUCE_WINDOWS
  // Same name in other case: Windows file names ignore case.
  EXPECT_NE(loadTypefaceResource("extra-font.ttf"), nullptr);
#else
  // Same name in other case: not found.
  EXPECT_EQ(loadTypefaceResource("extra-font.ttf"), nullptr);
#endif
}

TEST_F(AssetLookup, UnreadableDiskFontsGiveNull) {
  // 21 is the length of the text, which is not a font.
  work.write("Resources/garbage.ttf", juce::MemoryBlock("definitely not a font", 21));
  EXPECT_EQ(loadTypefaceResource("garbage.ttf"), nullptr);

  // An empty file also yields no typeface.
  work.write("Resources/empty.ttf", juce::MemoryBlock());
  EXPECT_EQ(loadTypefaceResource("empty.ttf"), nullptr);

  // A directory named like a font yields no typeface.
  work.makeFolder("Resources/folder.ttf");
  EXPECT_EQ(loadTypefaceResource("folder.ttf"), nullptr);
}

// Runs in a fresh working folder, so no disk candidate exists for these names.
TEST_F(AssetLookup, NothingAnywhereGivesEmptyResults) {
  EXPECT_EQ(findResourceFileOnDisk("absent.png"), juce::String());
  EXPECT_FALSE(loadImageResource("absent.png").isValid());
  EXPECT_EQ(loadTypefaceResource("absent.ttf"), nullptr);
}
}  // namespace
