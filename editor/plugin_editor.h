#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/about_overlay.h"
#include "editor/editor_asset_loaders.h"
#include "editor/film_strip_look_and_feel.h"
#include "editor/image_toggle_button.h"
#include "editor/meter_picture.h"
#include "editor/outline_knob_look_and_feel.h"
#include "editor/profile_combo_look_and_feel.h"
#include "plugin/plugin_processor.h"

// The plug-in's window: the bitmap skin laid out on a 1000 x 800 design canvas
// that is scaled uniformly into whatever size the host gives the window. It owns
// every control, the look-and-feels, the skin's images and typefaces, the About
// overlay and the display state of the level meters, which a 41 ms timer pulls
// from the processor's meter atomics. Each tick repaints only the parts of the
// meters, readouts and profile names whose pixels change. All controls are
// attached to the processor's parameters, so the editor keeps no parameter
// values of its own.
class QuillforgeAudioProcessorEditor : public juce::AudioProcessorEditor, public juce::Timer {
 public:
  using FilmStripLookAndFeel = ::FilmStripLookAndFeel;
  using OutlineKnobLookAndFeel = ::OutlineKnobLookAndFeel;
  using ProfileComboLookAndFeel = ::ProfileComboLookAndFeel;
  using ImageToggleButton = ::ImageToggleButton;
  using AboutOverlay = ::AboutOverlay;

  static constexpr float designWidth = 1000.0f;
  static constexpr float designHeight = 800.0f;
  static constexpr int timerIntervalMs = 41;

  // The plug-in passes only the processor; the asset loaders are the images'
  // and typefaces' source, the embedded resources unless a test says otherwise.
  explicit QuillforgeAudioProcessorEditor(QuillforgeAudioProcessor& processor,
                                          EditorAssetLoaders assetLoaders = EditorAssetLoaders::fromResources());
  ~QuillforgeAudioProcessorEditor() override;

  void paint(juce::Graphics& g) override;
  void resized() override;
  void timerCallback() override;

  // One meter tick at a time of the high-resolution millisecond counter: the
  // ballistics, then the repaint of what they changed on screen. The timer
  // calls it with the current time.
  void advanceMeters(double nowMs);

  // Canvas units to screen pixels of the editor: the positions and the sizes
  // are scaled and rounded separately, halves away from zero.
  juce::Rectangle<int> designToScreen(float left, float top, float right, float bottom) const;
  // The same for a rectangle given relative to the pedal panel's origin.
  juce::Rectangle<int> panelToScreen(float left, float top, float right, float bottom) const;
  // A lamp's bounds from its centre relative to the pedal panel's origin.
  juce::Rectangle<int> lightBounds(float centreX, float centreY) const;

  // The meter curve: -60 dB and below at 0, -12 dB at 0.5, 0 dB and above at 1.
  static float meterProportion(float db) noexcept;

  // The ballistics of one meter value per timer tick. A peak is taken from the
  // processor with an exchange, so none between two ticks is lost; the display
  // jumps up to it or falls 1.8 dB. An RMS display jumps up to its level or
  // falls 40 dB per second of elapsed time, never below the level.
  static void updatePeakDisplay(std::atomic<float>& processorPeakDb, float& displayDb) noexcept;
  static void updateRmsDisplay(float elapsedSeconds, float levelDb, float& displayDb) noexcept;

  // A peak readout's text: the larger level with one decimal and "dB", or
  // "-60dB" at the floor.
  static juce::String peakReadoutText(float levelA, float levelB);

  // The selected profile index of a profile parameter, clamped to the table.
  int getProfileIndex(const juce::String& parameterID) const;

  // A font of the typeface (or the default one) at a design height times the
  // layout scale.
  juce::Font makeScaledFont(const juce::Typeface::Ptr& typeface, float designFontHeight) const;

  // The profile name's font: the largest design size from 50 down to 18 at
  // which the name takes at most 95 % of the width, else size 18.
  juce::Font fitProfileNameFont(const juce::String& name, int width) const;

  // Moves a profile parameter to the neighbouring profile, wrapping around.
  void stepProfile(const juce::String& parameterID, int delta);

 private:
  void loadImages(const EditorAssetLoaders& loaders);
  void loadTypefaces(const EditorAssetLoaders& loaders);
  void styleSmallKnob(juce::Slider& knob);
  void styleLargeKnob(juce::Slider& knob);
  void styleProfileBox(juce::ComboBox& box);
  void setButtonImages();
  static void setArrowButtonImages(juce::ImageButton& button, const juce::Image& normal, const juce::Image& over,
                                   const juce::Image& down);
  void toggleAboutOverlay();

  void drawBackground(juce::Graphics& g);
  void drawLevelMeter(juce::Graphics& g, const MeterGeometry& geometry, int litSegments) const;
  void drawPeakReadout(juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text) const;
  void drawProfileName(juce::Graphics& g, int profileIndex, juce::Rectangle<int> area) const;
  juce::Rectangle<int> designAreaToScreen(const juce::Rectangle<float>& designArea) const;

  // What the editor's own drawing shows: the meters in whole pixels, the
  // readouts' texts and the profiles whose names are shown.
  struct ShownPicture {
    MeterPicture meters[4];
    juce::String readouts[2];
    int profiles[2] = {0, 0};
  };

  MeterGeometry meterGeometry(int meter) const;
  ShownPicture pictureOfCurrentState() const;
  // Takes the picture of the current state and repaints the areas whose pixels
  // differ from the one shown.
  void repaintWhatChanged();

  // The shown picture is painted from images of its parts, each rendered once
  // per size (the readouts and names once per text) and then only copied. A
  // copy gives the same pixels whatever else is being repainted with it, which
  // drawing shapes, text and scaled images anew does not quite: the renderer's
  // anti-aliasing depends a little on where the repainted area starts.
  struct CachedImage {
    juce::Rectangle<int> bounds;
    juce::Image image;
    juce::String key;
  };

  struct CachedMeter {
    juce::Rectangle<int> bounds;
    juce::Image unlit;
    juce::Image lit;
    // The marker lines over transparency, for a top edge on row 0.
    CachedImage rmsMarker;
    CachedImage peakLine;
  };

  void paintLevelMeter(juce::Graphics& g, int meter);
  // A profile name's area with room for glyphs squeezed to its full width.
  juce::Rectangle<int> profileNameRepaintArea(juce::Rectangle<int> nameArea) const;
  void paintCachedImage(juce::Graphics& g, CachedImage& cache, juce::Rectangle<int> bounds, const juce::String& key,
                        const std::function<void(juce::Graphics&)>& draw);
  juce::Image renderOverBackground(juce::Rectangle<int> area, const std::function<void(juce::Graphics&)>& draw);
  void clearCachedImages();

  QuillforgeAudioProcessor& audioProcessor;

  float layoutScale = 1.0f;
  int layoutOffsetX = 0;
  int layoutOffsetY = 0;

  juce::Image backgroundImage;
  juce::Image knobStripImage;
  juce::Image pedalToggleImage;
  juce::Image lightImage;
  juce::Image leftArrowImage;
  juce::Image leftArrowOverImage;
  juce::Image leftArrowDownImage;
  juce::Image rightArrowImage;
  juce::Image rightArrowOverImage;
  juce::Image rightArrowDownImage;
  juce::Image infoImage;
  juce::Image infoDownImage;
  juce::Image aboutImage;

  juce::Typeface::Ptr bodyTypeface;
  juce::Typeface::Ptr displayTypeface;

  // The background pre-scaled to the canvas's current screen size over black,
  // so the timer's repaints blit it instead of resampling the full-size image.
  juce::Image scaledBackground;

  // The profile display names, in parameter order.
  juce::StringArray profileNames;

  FilmStripLookAndFeel filmStripLookAndFeel;
  OutlineKnobLookAndFeel outlineKnobLookAndFeel;
  ProfileComboLookAndFeel profileComboLookAndFeel;

  juce::Slider toneKnob;
  juce::Slider midKnob;
  juce::Slider shapeKnob;
  juce::Slider inputKnob;
  juce::Slider pedalAMixKnob;
  juce::Slider pedalBMixKnob;
  juce::Slider gateThresholdKnob;
  juce::Slider tightKnob;
  juce::Slider outputKnob;

  ImageToggleButton pedalABypassSwitch;
  ImageToggleButton pedalBBypassSwitch;
  ImageToggleButton pedalABypassLight;
  ImageToggleButton pedalBBypassLight;

  juce::ImageButton prevProfileAButton;
  juce::ImageButton nextProfileAButton;
  juce::ImageButton prevProfileBButton;
  juce::ImageButton nextProfileBButton;
  juce::ImageButton infoButton;

  juce::ComboBox pedalAProfileBox;
  juce::ComboBox pedalBProfileBox;

  AboutOverlay aboutOverlay;

  using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
  using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
  using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

  std::unique_ptr<SliderAttachment> inputAttachment;
  std::unique_ptr<SliderAttachment> toneAttachment;
  std::unique_ptr<SliderAttachment> midAttachment;
  std::unique_ptr<SliderAttachment> shapeAttachment;
  std::unique_ptr<SliderAttachment> pedalAMixAttachment;
  std::unique_ptr<SliderAttachment> pedalBMixAttachment;
  std::unique_ptr<SliderAttachment> gateThresholdAttachment;
  std::unique_ptr<SliderAttachment> tightAttachment;
  std::unique_ptr<SliderAttachment> outputAttachment;
  std::unique_ptr<ButtonAttachment> pedalABypassSwitchAttachment;
  std::unique_ptr<ButtonAttachment> pedalBBypassSwitchAttachment;
  std::unique_ptr<ButtonAttachment> pedalABypassLightAttachment;
  std::unique_ptr<ButtonAttachment> pedalBBypassLightAttachment;
  std::unique_ptr<ComboBoxAttachment> pedalAProfileAttachment;
  std::unique_ptr<ComboBoxAttachment> pedalBProfileAttachment;

  // Input left, input right, output left, output right.
  float peakDisplayDb[4] = {kMeterFloorDb, kMeterFloorDb, kMeterFloorDb, kMeterFloorDb};
  float rmsDisplayDb[4] = {kMeterFloorDb, kMeterFloorDb, kMeterFloorDb, kMeterFloorDb};
  double lastTimerMs = 0.0;

  // The picture paint draws. It changes only together with a repaint of every
  // area it changes, so the screen always shows it whole.
  ShownPicture shown;

  CachedMeter cachedMeters[4];
  CachedImage cachedReadouts[2];
  CachedImage cachedNames[2];

  JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuillforgeAudioProcessorEditor)
};
