#pragma once

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

// A fresh folder under the system's temporary folder, deleted with everything
// in it when the test ends.
class ScopedTemporaryFolder {
 public:
  ScopedTemporaryFolder()
      : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getNonexistentChildFile("hollowmere_assets_", "", false)) {
    EXPECT_TRUE(folder.createDirectory().wasOk());
  }

  ~ScopedTemporaryFolder() { folder.deleteRecursively(); }

  const juce::File& get() const { return folder; }

  // Writes bytes to a file below the folder, creating the folders on the way.
  juce::File write(const juce::String& relativePath, const juce::MemoryBlock& bytes) const {
    auto file = folder.getChildFile(relativePath);
    EXPECT_TRUE(file.getParentDirectory().createDirectory().wasOk());
    EXPECT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize())) << relativePath;
    return file;
  }

  juce::File makeFolder(const juce::String& relativePath) const {
    auto dir = folder.getChildFile(relativePath);
    EXPECT_TRUE(dir.createDirectory().wasOk()) << relativePath;
    return dir;
  }

 private:
  juce::File folder;
};

// Makes a folder the working directory for one test and restores the old one.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const juce::File& folder) : previous(juce::File::getCurrentWorkingDirectory()) {
    EXPECT_TRUE(folder.setAsCurrentWorkingDirectory());
  }

  ~ScopedWorkingDirectory() { previous.setAsCurrentWorkingDirectory(); }

 private:
  juce::File previous;
};
