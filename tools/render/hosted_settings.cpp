/*
 * Turns text into a normalised value for one hosted parameter and sends it inside a change
 * gesture. Profile parameters take a name or an index, the three switches take a token, and every
 * other parameter goes through its own text parser.
 */
#include "tools/render/hosted_settings.h"

#include "tools/render/hosted_parameters.h"

namespace hollowmere_tools {

// The position in this array is the profile's index.
const char* const kProfileNames[kProfileCount] = {
    "Lumenfold",  "Quietmoss",  "Saltmarsh", "Emberline",  "Thistle",     "Pinecrest",  "Hazelbrook",
    "Ironbell",   "Kettleburn", "Mirecourt", "Oakenshade", "Nettlecombe", "Driftglass", "Copperfen",
    "Greywillow", "Amberwick",  "Wrenhaven", "Yarrowdale", "Foxglade",    "Umberfield"};

bool setParameterFromText(juce::AudioProcessor& instance, const juce::String& id, const juce::String& text,
                          juce::String& error) {
  auto* parameter = findHostedParameter(instance, id);
  if (parameter == nullptr) {
    error = "no parameter " + id;
    return false;
  }
  float normalised;
  if (id == "pedalAProfile" || id == "pedalBProfile") {
    int index = -1;
    for (int p = 0; p < kProfileCount; ++p)
      if (text.equalsIgnoreCase(kProfileNames[p])) index = p;
    // Digits are read only when no name matched, so text such as "-1" or "3.5" ends in the error
    // below.
    if (index < 0 && text.isNotEmpty() && text.containsOnly("0123456789")) index = text.getIntValue();
    if (index < 0 || index >= kProfileCount) {
      error = "no profile " + text;
      return false;
    }
    // Indices are spread evenly over 0..1; for example, index 10 gives 10/19, about 0.526.
    normalised = static_cast<float>(index) / static_cast<float>(kProfileCount - 1);
  } else if (id == "pedalABypass" || id == "pedalBBypass" || id == "gateActive") {
    // Any other text, for example "yes", switches the parameter off.
    normalised = (text == "1" || text.equalsIgnoreCase("true") || text.equalsIgnoreCase("on")) ? 1.0f : 0.0f;
  } else {
    normalised = parameter->getValueForText(text);
  }
  parameter->beginChangeGesture();
  // The clamp keeps whatever the text parser returns within 0..1.
  parameter->setValueNotifyingHost(juce::jlimit(0.0f, 1.0f, normalised));
  parameter->endChangeGesture();
  return true;
}

}  // namespace hollowmere_tools
