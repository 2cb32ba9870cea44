/*
 * Builds two EditorAssetLoaders sets: one that passes each file name on to the resource lookup,
 * and one whose lambdas ignore the name and return null.
 */
#include "editor/editor_asset_loaders.h"

#include "editor/asset_lookup.h"

EditorAssetLoaders EditorAssetLoaders::fromResources() {
  return {[](const juce::String& fileName) { return loadImageResource(fileName); },
          [](const juce::String& fileName) { return loadTypefaceResource(fileName); }};
}

EditorAssetLoaders EditorAssetLoaders::none() {
  return {[](const juce::String&) { return juce::Image(); }, [](const juce::String&) { return juce::Typeface::Ptr(); }};
}
