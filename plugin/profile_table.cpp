#include "plugin/profile_table.h"

const std::array<const char*, kProfileCount> profileDisplayNames = {
    "Lumenfold",  "Quietmoss",  "Saltmarsh", "Emberline",  "Thistle",     "Pinecrest",  "Hazelbrook",
    "Ironbell",   "Kettleburn", "Mirecourt", "Oakenshade", "Nettlecombe", "Driftglass", "Copperfen",
    "Greywillow", "Amberwick",  "Wrenhaven", "Yarrowdale", "Foxglade",    "Umberfield"};

const std::array<const char*, kProfileCount> profileFileNames = {
    "Lumenfold.amp",  "Quietmoss.amp",   "Saltmarsh.amp",  "Emberline.amp",  "Thistle.amp",
    "Pinecrest.amp",  "Hazelbrook.amp",  "Ironbell.amp",   "Kettleburn.amp", "Mirecourt.amp",
    "Oakenshade.amp", "Nettlecombe.amp", "Driftglass.amp", "Copperfen.amp",  "Greywillow.amp",
    "Amberwick.amp",  "Wrenhaven.amp",   "Yarrowdale.amp", "Foxglade.amp",   "Umberfield.amp"};
