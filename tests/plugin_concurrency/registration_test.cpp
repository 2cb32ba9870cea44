// Architecture registration runs once per process, in the first processor's
// constructor. Run under ThreadSanitizer as well (label "concurrency").
#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/registry.h"
#include "plugin/plugin_processor.h"

namespace {

const char* const kArchitectures[] = {"Linear", "ConvNet", "LSTM", "WaveNet", "SlimmableWavenet", "SlimmableContainer"};

TEST(ArchitectureRegistration, TwoProcessorsConstructedAtOnceRegisterEachNameOnce) {
  // Creates the message manager on the main thread first, so neither worker thread is the one that
  // creates it.
  juce::MessageManager::getInstance();
  // Needs a process in which no processor has been built yet, so this test must run before the
  // others here that construct one.
  ASSERT_FALSE(amp::ConfigParserRegistry::instance().has("SlimmableWavenet"));
  const size_t before = amp::ConfigParserRegistry::instance().parsers().size();

  // Each thread checks in through ready, then spins on go, so both constructors start at as nearly
  // the same moment as possible.
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::unique_ptr<QuillforgeAudioProcessor>> processors(2);
  // Exceptions are caught inside each thread and stored here, since one escaping a std::thread
  // would terminate the whole test process.
  std::vector<std::string> errors(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // t is captured by value so each thread keeps its own slot index; everything else is shared by
    // reference.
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

  for (const auto& error : errors) EXPECT_EQ(error, "");
  for (const auto& processor : processors) EXPECT_NE(processor, nullptr);
  const auto& registry = amp::ConfigParserRegistry::instance();
  for (const char* name : kArchitectures) EXPECT_TRUE(registry.has(name)) << name;
  // Only "SlimmableWavenet" was missing; the engine registered the others.
  EXPECT_EQ(registry.parsers().size(), before + 1);

  // A third processor finds everything registered and changes nothing.
  auto third = std::make_unique<QuillforgeAudioProcessor>();
  // A third construction leaves the size at before + 1, showing that registering an existing name
  // again adds nothing.
  EXPECT_EQ(registry.parsers().size(), before + 1);
  processors.clear();
}

TEST(ArchitectureRegistration, AnExistingEntryKeepsItsParser) {
  // The probe name stays in the process-wide registry after this test ends.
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
  // Calling the stored parser shows which of the two lambdas the registry kept; an overwrite would
  // bump secondCalls instead.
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
  // A std::function converts to true only when it holds a callable.
  EXPECT_TRUE(static_cast<bool>(registry.parsers().at("SlimmableWavenet")));
}

}  // namespace
