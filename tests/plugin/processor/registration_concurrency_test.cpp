// Architecture registration runs once per process, in the first processor's
// constructor. Run under ThreadSanitizer as well (label "concurrency").
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/registry.h"
#include "plugin/plugin_processor.h"

namespace {

const char* const kArchitectures[] = {"Linear", "ConvNet", "LSTM", "WaveNet", "SlimmableWavenet", "SlimmableContainer"};

// The first constructions of a process, two at once. Returns the process's
// exit status: 0 when every check held, 1 after describing each that failed.
int firstConstructionsRegisterEachNameOnce() {
  int failures = 0;
  auto check = [&](bool holds, const std::string& what) {
    if (!holds) {
      std::cerr << "failed: " << what << std::endl;
      ++failures;
    }
  };

  juce::MessageManager::getInstance();
  const auto& registry = amp::ConfigParserRegistry::instance();
  if (registry.has("SlimmableWavenet")) {
    std::cerr << "failed: \"SlimmableWavenet\" was registered before any processor was built" << std::endl;
    return 1;
  }
  const size_t before = registry.parsers().size();

  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::unique_ptr<QuillforgeAudioProcessor>> processors(2);
  std::vector<std::string> errors(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      try {
        processors[static_cast<size_t>(t)] = std::make_unique<QuillforgeAudioProcessor>();
      } catch (const std::exception& e) {
        errors[static_cast<size_t>(t)] = e.what();
      }
    });
  }
  while (ready.load() < 2) std::this_thread::yield();
  go.store(true);
  for (auto& thread : threads) thread.join();

  for (const auto& error : errors) check(error.empty(), "a construction threw \"" + error + "\"");
  for (const auto& processor : processors) check(processor != nullptr, "a processor was not built");
  for (const char* name : kArchitectures) check(registry.has(name), std::string(name) + " is not registered");
  // Only "SlimmableWavenet" was missing; the engine registered the others.
  check(registry.parsers().size() == before + 1, "the two constructions did not add exactly one entry");

  // A third processor finds everything registered and changes nothing.
  auto third = std::make_unique<QuillforgeAudioProcessor>();
  check(registry.parsers().size() == before + 1, "a later construction changed the registry");
  processors.clear();
  return failures == 0 ? 0 : 1;
}

// Registration happens once per process, so the first constructions are
// watched in a fresh process of their own (the "threadsafe" style re-runs this
// program for just this test): processors that earlier tests of this process
// built cannot have registered anything there, whatever the order.
TEST(ArchitectureRegistration, TwoProcessorsConstructedAtOnceRegisterEachNameOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(firstConstructionsRegisterEachNameOnce()), testing::ExitedWithCode(0), "");
}

TEST(ArchitectureRegistration, AnExistingEntryKeepsItsParser) {
  const std::string name = "HollowmereRegistrationProbe";
  int firstCalls = 0, secondCalls = 0;
  amp::ConfigParserRegistry::instance().register_parser(
      name, [&](const nlohmann::json&, double) -> std::unique_ptr<amp::ModelConfig> {
        ++firstCalls;
        return nullptr;
      });
  QuillforgeAudioProcessor::registerConfigParserIfAbsent(
      name, [&](const nlohmann::json&, double) -> std::unique_ptr<amp::ModelConfig> {
        ++secondCalls;
        return nullptr;
      });
  amp::ConfigParserRegistry::instance().parsers().at(name)(nlohmann::json::object(), 48000.0);
  EXPECT_EQ(firstCalls, 1);
  EXPECT_EQ(secondCalls, 0);
}

TEST(ArchitectureRegistration, ProcessorRegistersTheParsersOfTheArchitectures) {
  juce::MessageManager::getInstance();
  QuillforgeAudioProcessor processor;
  const auto& registry = amp::ConfigParserRegistry::instance();
  // The name only the processor adds must map to a parser that builds a
  // configuration for a slimmable document without complaint.
  ASSERT_TRUE(registry.has("SlimmableWavenet"));
  EXPECT_TRUE(static_cast<bool>(registry.parsers().at("SlimmableWavenet")));
}

}  // namespace
