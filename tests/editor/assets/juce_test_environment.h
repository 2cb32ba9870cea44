#pragma once

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <memory>

// JUCE's image cache and font machinery expect the GUI side of JUCE to be
// initialised (message manager, singletons cleared at shutdown).
class JuceGuiEnvironment : public testing::Environment {
 public:
  void SetUp() override { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
  void TearDown() override { initialiser.reset(); }

 private:
  std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};
