#include "editor/asset_lookup.h"

#include "editor/file_kind.h"
#include "editor/font_data_check.h"
#include "editor/module_location.h"
#include "plugin/embedded_resources.h"

namespace {
// The images the editor draws, in the order they are tested.
constexpr const char* embeddedEditorImageFileNames[] = {
    "background_new.png", "orangeknob101.png", "light.png",  "pedal_toggle.png", "lefty.png",
    "lefty_hover.png",    "lefty_clicked.png", "righty.png", "righty_hover.png", "righty_clicked.png",
    "info.png",           "info_clicked.png",  "about.png",
};

// Bytes the font engine cannot open never reach JUCE (which may crash on them,
// see font_data_check.h); beyond that, JUCE hands back a typeface object even
// for a font it could not use, and such a typeface has no family name.
juce::Typeface::Ptr createTypefaceFromFontData(const void* data, size_t size) {
  if (!isLoadableFontData(data, size)) return nullptr;

  auto typeface = juce::Typeface::createSystemTypefaceFor(data, size);

  if (typeface == nullptr || typeface->getName().isEmpty()) return nullptr;

  return typeface;
}
}  // namespace

juce::String findResourceFileInFolders(const juce::String& fileName, const juce::File& moduleFolder,
                                       const juce::File& workingFolder) {
  juce::Array<juce::File> candidates;

  // An unknown folder must not turn into a search of "/Resources".
  if (moduleFolder != juce::File()) {
    candidates.add(moduleFolder.getChildFile("Resources").getChildFile(fileName));
    candidates.add(moduleFolder.getParentDirectory().getChildFile("Resources").getChildFile(fileName));
  }

  if (workingFolder != juce::File()) {
    candidates.add(workingFolder.getChildFile("Resources").getChildFile(fileName));
    candidates.add(workingFolder.getChildFile("HOLLOWMERE_JUCE").getChildFile("Resources").getChildFile(fileName));
  }

  for (const auto& candidate : candidates)
    if (isExistingNonFolder(candidate)) return candidate.getFullPathName();

  return {};
}

juce::String findResourceFileOnDisk(const juce::String& fileName) {
  return findResourceFileInFolders(fileName, getPluginModuleFile().getParentDirectory(),
                                   juce::File::getCurrentWorkingDirectory());
}

juce::Image loadEmbeddedImage(const juce::String& fileName) {
  for (const auto* name : embeddedEditorImageFileNames) {
    if (fileName != name) continue;

    int size = 0;
    const auto* data = findEmbeddedResourceByFileName(fileName, size);

    if (data == nullptr || size <= 0) return {};

    // The cache decodes once and keys the image by the data's address.
    return juce::ImageCache::getFromMemory(data, size);
  }

  return {};
}

juce::Image loadImageResource(const juce::String& fileName) {
  if (auto image = loadEmbeddedImage(fileName); image.isValid()) return image;

  const auto path = findResourceFileOnDisk(fileName);

  if (path.isEmpty()) return {};

  return juce::ImageFileFormat::loadFrom(juce::File(path));
}

juce::Typeface::Ptr loadTypefaceResource(const juce::String& fileName) {
  int size = 0;

  if (const auto* data = findEmbeddedResourceByFileName(fileName, size); data != nullptr && size > 0)
    return createTypefaceFromFontData(data, static_cast<size_t>(size));

  const auto path = findResourceFileOnDisk(fileName);

  if (path.isEmpty()) return nullptr;

  const juce::File file(path);

  if (!isExistingNonFolder(file)) return nullptr;

  juce::MemoryBlock block;

  if (!file.loadFileAsData(block)) return nullptr;

  return createTypefaceFromFontData(block.getData(), block.getSize());
}
