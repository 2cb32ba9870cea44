#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

// How the editor finds the images and typefaces it draws with, by the asset's
// file name ("about.png", "Roboto-Regular.ttf", ...). Embedded resources come
// first; only an asset that is not embedded is looked for on disk, in a
// "Resources" folder beside the plug-in module, beside its parent folder, in the
// working directory, or in the working directory's HOLLOWMERE_JUCE folder.
// Nothing here reports errors: a name found nowhere, an unreadable file or data
// that cannot be decoded gives a null image or a null typeface. Message thread.

// The embedded image, else the image decoded from the first disk candidate,
// else a null image.
juce::Image loadImageResource(const juce::String& fileName);

// A typeface made from the embedded font of that file name, else from the first
// disk candidate's bytes, else null. Font data the system cannot read gives null.
juce::Typeface::Ptr loadTypefaceResource(const juce::String& fileName);

// The decoded embedded image for one of the editor's thirteen image file names
// (exact, case-sensitive), shared through JUCE's image cache; any other name,
// even one of an embedded non-image resource, gives a null image.
juce::Image loadEmbeddedImage(const juce::String& fileName);

// The full path of the first disk candidate for fileName that exists and is not
// a folder, else an empty string. M is the folder of the plug-in module, W the
// current working directory.
juce::String findResourceFileOnDisk(const juce::String& fileName);

// The same search with explicit folders: moduleFolder/Resources,
// moduleFolder's parent/Resources, workingFolder/Resources and
// workingFolder/HOLLOWMERE_JUCE/Resources, in this order. fileName is joined
// unchanged (juce::File::getChildFile). A default (empty) folder contributes no
// candidates.
juce::String findResourceFileInFolders(const juce::String& fileName, const juce::File& moduleFolder,
                                       const juce::File& workingFolder);
