// Makes sure the parser registry knows every architecture the plug-in can
// load. The engine registers most of them while the library loads;
// "SlimmableWavenet" is registered only here.
#include "engine/container/container.h"
#include "engine/convnet/convnet.h"
#include "engine/linear/linear.h"
#include "engine/lstm/lstm.h"
#include "engine/registry.h"
#include "engine/wavenet/factory.h"
#include "engine/wavenet/slimmable_wavenet.h"
#include "plugin/plugin_processor.h"

void QuillforgeAudioProcessor::ensureModelArchitecturesRegistered() {
  // A function-local static: the first construction registers, concurrent
  // first constructions wait for it, and later ones only read the flag.
  static const bool registered = registerModelArchitectures();
  juce::ignoreUnused(registered);
}

bool QuillforgeAudioProcessor::registerModelArchitectures() {
  registerConfigParserIfAbsent("Linear", amp::linear::create_linear_config);
  registerConfigParserIfAbsent("ConvNet", amp::convnet::create_convnet_config);
  registerConfigParserIfAbsent("LSTM", amp::lstm::create_lstm_config);
  registerConfigParserIfAbsent("WaveNet", amp::wavenet::create_wavenet_config);
  registerConfigParserIfAbsent("SlimmableWavenet", amp::slimmable_wavenet::create_slimmable_wavenet_config);
  registerConfigParserIfAbsent("SlimmableContainer", amp::container::create_container_config);
  return true;
}

void QuillforgeAudioProcessor::registerConfigParserIfAbsent(const std::string& name, amp::ConfigParser parser) {
  // An existing entry is left alone, so the engine's own registrations are
  // never replaced and the registry's duplicate error cannot arise.
  auto& registry = amp::ConfigParserRegistry::instance();
  if (registry.parsers().find(name) == registry.parsers().end()) registry.register_parser(name, std::move(parser));
}
