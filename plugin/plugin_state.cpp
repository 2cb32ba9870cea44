// The state blob the host stores: JUCE's binary XML of the "PARAMS" tree.
//   offset 0: "VC2!" (0x21324356 little-endian)
//   offset 4: n, little-endian length of the XML text without its zero
//   offset 8: the XML text on one line, then one zero byte
#include <cmath>
#include <cstdint>
#include <cstring>

#include "plugin/plugin_processor.h"
#include "plugin/state_xml_check.h"

namespace {

constexpr uint32_t kStateMagic = 0x21324356;  // "VC2!"
constexpr int kStateHeaderSize = 8;

bool isNonFiniteText(const juce::String& text) {
  const juce::String lower = text.trim().toLowerCase();
  return lower.contains("nan") || lower.contains("inf");
}

}  // namespace

void QuillforgeAudioProcessor::getStateInformation(juce::MemoryBlock& destData) {
  const juce::ValueTree state = valueTreeState.copyState();
  if (const std::unique_ptr<juce::XmlElement> xml = state.createXml()) copyXmlToBinary(*xml, destData);
}

void QuillforgeAudioProcessor::sanitiseRestoredState(juce::ValueTree& tree) {
  // A stored value that is not a finite number falls back to the parameter's
  // default, and every value is limited to its range: a NaN would otherwise
  // reach the filters and models and stay there until the next preparation.
  static const juce::Identifier idProperty("id");
  static const juce::Identifier valueProperty("value");

  for (int i = 0; i < tree.getNumChildren(); ++i) {
    juce::ValueTree child = tree.getChild(i);
    if (!child.hasProperty(idProperty) || !child.hasProperty(valueProperty)) continue;
    auto* parameter = valueTreeState.getParameter(child.getProperty(idProperty).toString());
    if (parameter == nullptr) continue;

    const juce::var& stored = child.getProperty(valueProperty);
    const auto& range = parameter->getNormalisableRange();
    double value = 0.0;
    bool finite = true;
    if (stored.isString()) {
      finite = !isNonFiniteText(stored.toString());
      value = stored.toString().getDoubleValue();
    } else {
      value = static_cast<double>(stored);
    }
    if (!finite || !std::isfinite(value))
      value = static_cast<double>(parameter->convertFrom0to1(parameter->getDefaultValue()));
    value = juce::jlimit(static_cast<double>(range.start), static_cast<double>(range.end), value);
    child.setProperty(valueProperty, value, nullptr);
  }
}

void QuillforgeAudioProcessor::setStateInformation(const void* data, int sizeInBytes) {
  if (data == nullptr || sizeInBytes <= kStateHeaderSize) return;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (juce::ByteOrder::littleEndianInt(bytes) != kStateMagic) return;
  const auto length = static_cast<int32_t>(juce::ByteOrder::littleEndianInt(bytes + 4));
  if (length <= 0) return;

  // A length field larger than the data: only the bytes present are used.
  const int textLength = std::min(static_cast<int>(length), sizeInBytes - kStateHeaderSize);
  const auto* text = reinterpret_cast<const char*>(bytes + kStateHeaderSize);
  // Text nested too deep or too large for JUCE's recursive reader is refused
  // before that reader sees it; the previous state stays.
  const StateXmlCheck check = checkStateXml(text, static_cast<size_t>(textLength));
  if (!check.accepted) {
    DBG("HOLLOWMERE: the stored state was not restored: " << check.refusal);
    return;
  }
  // Bytes that are not UTF-8 cannot be well-formed XML.
  if (!juce::CharPointer_UTF8::isValidString(text, textLength)) return;

  const std::unique_ptr<juce::XmlElement> xml = juce::XmlDocument::parse(juce::String::fromUTF8(text, textLength));
  if (xml == nullptr) return;

  juce::ValueTree tree = juce::ValueTree::fromXml(*xml);
  if (!tree.isValid()) return;
  sanitiseRestoredState(tree);
  valueTreeState.replaceState(tree);

  // JUCE keeps a parameter's previous value for a child it cannot read; make
  // sure no parameter ends up non-finite whatever the tree held.
  for (auto* parameter : getParameters()) {
    if (!std::isfinite(parameter->getValue())) parameter->setValueNotifyingHost(parameter->getDefaultValue());
  }

  readRequestedProfiles();
  // The restore always rebuilds both pedals, also when a profile is the same.
  if (prepared.load()) requestModelLoad(3);
}
