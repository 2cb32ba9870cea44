/*
 * Reads a hosted plug-in's latency from two places, from the VST3 audio-processor interface behind
 * the instance and from JUCE's host-side copy, and pumps the message loop until the two agree.
 * pluginReportedLatency gives the target that latencyOnceHostHasCaughtUp waits for.
 */
#include "tools/render/hosted_latency.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <iostream>

namespace hollowmere_tools {

// For an instance of another format the VST3 hook is not called, so component stays null and the
// result is -1.
int pluginReportedLatency(juce::AudioPluginInstance& instance) {
  struct ComponentFinder : juce::ExtensionsVisitor {
    Steinberg::Vst::IComponent* component = nullptr;
    void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }
  } finder;
  instance.getExtensions(finder);
  if (finder.component == nullptr) return -1;
  // The pointer queries the component for IAudioProcessor and stays empty when the component does
  // not implement it.
  Steinberg::FUnknownPtr<Steinberg::Vst::IAudioProcessor> processor(finder.component);
  if (!processor) return -1;
  return static_cast<int>(processor->getLatencySamples());
}

int latencyOnceHostHasCaughtUp(juce::AudioPluginInstance& instance, int timeoutMs) {
  auto* messages = juce::MessageManager::getInstance();
  const int reported = pluginReportedLatency(instance);
  // A negative timeout counts as zero, so the deadline is now and the wait loop below never runs.
  const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(juce::jmax(0, timeoutMs));
  constexpr int stepMs = 5;

  if (reported < 0) {
    // Nothing to wait for: serve whatever is queued, briefly.
    messages->runDispatchLoopUntil(juce::jmin(timeoutMs, 50));
    return instance.getLatencySamples();
  }

  // The loop polls in 5 ms slices, so the default 2000 ms allows about 400 of them.
  while (instance.getLatencySamples() != reported && juce::Time::getMillisecondCounter() < deadline)
    messages->runDispatchLoopUntil(stepMs);

  if (instance.getLatencySamples() == reported) return reported;

  std::cerr << "the host was not told the plug-in's latency within " << timeoutMs << " ms; using the plug-in's own "
            << "report of " << reported << " samples\n";
  return reported;
}

}  // namespace hollowmere_tools
