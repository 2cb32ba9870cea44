/*
 * Holds the twenty profile display names and turns a table index into the name of that profile's
 * resource file.
 */
#include "plugin/profile_table.h"

const std::array<const char*, kProfileCount> profileDisplayNames = {
    "Lumenfold",  "Quietmoss",  "Saltmarsh", "Emberline",  "Thistle",     "Pinecrest",  "Hazelbrook",
    "Ironbell",   "Kettleburn", "Mirecourt", "Oakenshade", "Nettlecombe", "Driftglass", "Copperfen",
    "Greywillow", "Amberwick",  "Wrenhaven", "Yarrowdale", "Foxglade",    "Umberfield"};

juce::String profileFileName(int index) {
  // An index outside 0 to 19 gives an empty string instead of reading past the table.
  if (index < 0 || index >= kProfileCount) return {};
  return juce::String(profileDisplayNames[static_cast<size_t>(index)]) + ".amp";
}
