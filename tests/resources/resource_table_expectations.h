/*
 * Lists every resource's identifier and file name. The identifier test walks this table and checks
 * that resourceIdentifierForFileName turns each fileName into its identifier.
 */
#pragma once

// The resource table as the plug-in ships it: identifier and file name of each
// entry, in table order.
struct ExpectedResource {
  // The name that resourceIdentifierForFileName must derive from fileName. For example,
  // "Roboto-Regular.ttf" loses its dash and its dot becomes an underscore, giving
  // "RobotoRegular_ttf", and "1492_Quadrata_lim.TTF" gains a leading underscore because it starts
  // with a digit.
  const char* identifier;
  const char* fileName;
};

// inline constexpr gives every test file that includes this header the same single array.
inline constexpr ExpectedResource expectedResources[] = {
    {"about_png", "about.png"},
    {"background_new_png", "background_new.png"},
    {"info_png", "info.png"},
    {"info_clicked_png", "info_clicked.png"},
    {"lefty_png", "lefty.png"},
    {"lefty_clicked_png", "lefty_clicked.png"},
    {"lefty_hover_png", "lefty_hover.png"},
    {"light_png", "light.png"},
    {"orangeknob101_png", "orangeknob101.png"},
    {"pedal_toggle_png", "pedal_toggle.png"},
    {"righty_png", "righty.png"},
    {"righty_clicked_png", "righty_clicked.png"},
    {"righty_hover_png", "righty_hover.png"},
    {"RobotoRegular_ttf", "Roboto-Regular.ttf"},
    {"MichromaRegular_ttf", "Michroma-Regular.ttf"},
    {"_1492_Quadrata_lim_TTF", "1492_Quadrata_lim.TTF"},
    {"Lumenfold_amp", "Lumenfold.amp"},
    {"Quietmoss_amp", "Quietmoss.amp"},
    {"Saltmarsh_amp", "Saltmarsh.amp"},
    {"Emberline_amp", "Emberline.amp"},
    {"Thistle_amp", "Thistle.amp"},
    {"Pinecrest_amp", "Pinecrest.amp"},
    {"Hazelbrook_amp", "Hazelbrook.amp"},
    {"Ironbell_amp", "Ironbell.amp"},
    {"Kettleburn_amp", "Kettleburn.amp"},
    {"Mirecourt_amp", "Mirecourt.amp"},
    {"Oakenshade_amp", "Oakenshade.amp"},
    {"Nettlecombe_amp", "Nettlecombe.amp"},
    {"Driftglass_amp", "Driftglass.amp"},
    {"Copperfen_amp", "Copperfen.amp"},
    {"Greywillow_amp", "Greywillow.amp"},
    {"Amberwick_amp", "Amberwick.amp"},
    {"Wrenhaven_amp", "Wrenhaven.amp"},
    {"Yarrowdale_amp", "Yarrowdale.amp"},
    {"Foxglade_amp", "Foxglade.amp"},
    {"Umberfield_amp", "Umberfield.amp"},
};

// Worked out from the array's size, so it follows any added or removed entry; the 36 entries above
// give 36.
inline constexpr int expectedResourceCount = static_cast<int>(sizeof(expectedResources) / sizeof(expectedResources[0]));
