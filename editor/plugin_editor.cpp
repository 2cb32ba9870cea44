/*
 * Builds the editor in a fixed order. The images and typefaces are loaded before the first layout,
 * then the controls are styled and added and the profile drop-downs are filled. The arrow and info
 * buttons are wired to stepProfile and the About overlay. Only then is each control attached to
 * its parameter, the shown picture taken and the timer started. Image buttons hold copies
 * pre-scaled to their current size, so setButtonImages must run again whenever their bounds
 * change.
 */
#include "editor/plugin_editor.h"

#include "editor/editor_palette.h"
#include "plugin/parameter_ids.h"

QuillforgeAudioProcessorEditor::QuillforgeAudioProcessorEditor(QuillforgeAudioProcessor& processor,
                                                               EditorAssetLoaders assetLoaders)
    : juce::AudioProcessorEditor(processor), audioProcessor(processor) {
  // Every pixel of the editor's area is painted (black bars included).
  setOpaque(true);

  // Both loads run before setSize, whose first layout places the buttons and scales their images.
  loadImages(assetLoaders);
  loadTypefaces(assetLoaders);

  // The strip must be set before styleLargeKnob points the large knobs at this look-and-feel.
  filmStripLookAndFeel.setFilmStrip(knobStripImage);

  // Sizing the editor here runs the first resized(), which lays out every child on the canvas.
  setSize(static_cast<int>(designWidth), static_cast<int>(designHeight));
  setResizable(true, true);
  // 1.25 is the canvas's 1000 / 800, so user resizes keep the window at the canvas's shape.
  getConstrainer()->setFixedAspectRatio(1.25);
  // Both limits keep that ratio: 750 x 600 and 2000 x 1600 give layout scales from 0.75 to 2.
  setResizeLimits(750, 600, 2000, 1600);

  for (auto* knob : {&toneKnob, &midKnob, &shapeKnob}) styleSmallKnob(*knob);

  for (auto* knob : {&inputKnob, &gateThresholdKnob, &tightKnob, &outputKnob, &pedalAMixKnob, &pedalBMixKnob})
    styleLargeKnob(*knob);

  pedalABypassSwitch.setStripImage(pedalToggleImage);
  pedalBBypassSwitch.setStripImage(pedalToggleImage);
  pedalABypassLight.setStripImage(lightImage);
  pedalBBypassLight.setStripImage(lightImage);

  // With the text emptied and the tick and label colours clear, a toggle shows only its strip
  // image.
  for (auto* toggle : {&pedalABypassSwitch, &pedalBBypassSwitch, &pedalABypassLight, &pedalBBypassLight}) {
    toggle->setButtonText({});
    toggle->setClickingTogglesState(true);
    toggle->setColour(juce::ToggleButton::tickColourId, EditorPalette::clear);
    toggle->setColour(juce::ToggleButton::textColourId, EditorPalette::clear);
    addAndMakeVisible(*toggle);
  }

  // The lamps only show the state: a click on one reaches what lies beneath it.
  pedalABypassLight.setInterceptsMouseClicks(false, false);
  pedalBBypassLight.setInterceptsMouseClicks(false, false);

  setButtonImages();

  for (auto* button : {&prevProfileAButton, &nextProfileAButton, &prevProfileBButton, &nextProfileBButton, &infoButton})
    addAndMakeVisible(*button);

  // The same table fills both boxes and later gives drawProfileName the text for a profile index.
  profileNames = QuillforgeAudioProcessor::getProfileNames();

  for (int i = 0; i < profileNames.size(); ++i) {
    // The item ID is the profile index plus one; an empty name gets no item.
    pedalAProfileBox.addItem(profileNames[i], i + 1);
    pedalBProfileBox.addItem(profileNames[i], i + 1);
  }

  styleProfileBox(pedalAProfileBox);
  styleProfileBox(pedalBProfileBox);
  addAndMakeVisible(pedalAProfileBox);
  addAndMakeVisible(pedalBProfileBox);

  // Each arrow moves its pedal's profile parameter by one step, wrapping at either end.
  prevProfileAButton.onClick = [this] { stepProfile(ParamIDs::pedalAProfile, -1); };
  nextProfileAButton.onClick = [this] { stepProfile(ParamIDs::pedalAProfile, +1); };
  prevProfileBButton.onClick = [this] { stepProfile(ParamIDs::pedalBProfile, -1); };
  nextProfileBButton.onClick = [this] { stepProfile(ParamIDs::pedalBProfile, +1); };
  infoButton.onClick = [this] { toggleAboutOverlay(); };

  // The overlay is the last child, above every control.
  aboutOverlay.setContent(aboutImage, bodyTypeface);
  // The overlay starts hidden and covers the whole editor; the info button shows and hides it.
  aboutOverlay.setVisible(false);
  aboutOverlay.setBounds(0, 0, getWidth(), getHeight());
  addChildComponent(aboutOverlay);

  // Made last: each copies its parameter's current value into its control.
  auto& state = audioProcessor.getValueTreeState();
  toneAttachment = std::make_unique<SliderAttachment>(state, ParamIDs::tone, toneKnob);
  midAttachment = std::make_unique<SliderAttachment>(state, ParamIDs::mid, midKnob);
  shapeAttachment = std::make_unique<SliderAttachment>(state, ParamIDs::shape, shapeKnob);
  inputAttachment = std::make_unique<SliderAttachment>(state, ParamIDs::input, inputKnob);
  pedalAMixAttachment = std::make_unique<SliderAttachment>(state, ParamIDs::pedalAMix, pedalAMixKnob);
  pedalBMixAttachment = std::make_unique<SliderAttachment>(state, ParamIDs::pedalBMix, pedalBMixKnob);
  gateThresholdAttachment = std::make_unique<SliderAttachment>(state, ParamIDs::gateThreshold, gateThresholdKnob);
  tightAttachment = std::make_unique<SliderAttachment>(state, ParamIDs::tight, tightKnob);
  outputAttachment = std::make_unique<SliderAttachment>(state, ParamIDs::output, outputKnob);
  pedalABypassSwitchAttachment = std::make_unique<ButtonAttachment>(state, ParamIDs::pedalABypass, pedalABypassSwitch);
  pedalBBypassSwitchAttachment = std::make_unique<ButtonAttachment>(state, ParamIDs::pedalBBypass, pedalBBypassSwitch);
  // Each bypass parameter has two attachments, the switch and its lamp, so both follow one value;
  // since the lamp ignores clicks, only the switch changes it.
  pedalABypassLightAttachment = std::make_unique<ButtonAttachment>(state, ParamIDs::pedalABypass, pedalABypassLight);
  pedalBBypassLightAttachment = std::make_unique<ButtonAttachment>(state, ParamIDs::pedalBBypass, pedalBBypassLight);
  pedalAProfileAttachment = std::make_unique<ComboBoxAttachment>(state, ParamIDs::pedalAProfile, pedalAProfileBox);
  pedalBProfileAttachment = std::make_unique<ComboBoxAttachment>(state, ParamIDs::pedalBProfile, pedalBProfileBox);

  // The profile names could not be looked up when the first layout took the
  // picture.
  shown = pictureOfCurrentState();

  // Starting the clock now makes the first tick measure about one interval rather than the whole
  // counter, which advanceMeters would clamp to 0.25 s.
  lastTimerMs = juce::Time::getMillisecondCounterHiRes();
  startTimer(timerIntervalMs);
}

QuillforgeAudioProcessorEditor::~QuillforgeAudioProcessorEditor() {
  // The timer is stopped first, so no tick reads the processor or repaints while the editor is
  // torn down.
  stopTimer();

  // Each slider points at a look-and-feel member; the pointer is cleared while both still exist.
  for (auto* knob : {&toneKnob, &midKnob, &shapeKnob, &inputKnob, &gateThresholdKnob, &tightKnob, &outputKnob,
                     &pedalAMixKnob, &pedalBMixKnob})
    knob->setLookAndFeel(nullptr);

  pedalAProfileBox.setLookAndFeel(nullptr);
  pedalBProfileBox.setLookAndFeel(nullptr);

  // The members then go in reverse declaration order: the attachments first,
  // so every control is detached from its parameter before it is destroyed,
  // the look-and-feels after every control that used them.
}

void QuillforgeAudioProcessorEditor::loadImages(const EditorAssetLoaders& loaders) {
  // A missing loader yields an invalid image; drawBackground and the button fitting check isValid
  // and fall back instead of drawing it.
  const auto load = [&loaders](const char* fileName) {
    return loaders.loadImage != nullptr ? loaders.loadImage(fileName) : juce::Image();
  };

  backgroundImage = load("background_new.png");
  knobStripImage = load("orangeknob101.png");
  pedalToggleImage = load("pedal_toggle.png");
  lightImage = load("light.png");
  leftArrowImage = load("lefty.png");
  leftArrowOverImage = load("lefty_hover.png");
  leftArrowDownImage = load("lefty_clicked.png");
  rightArrowImage = load("righty.png");
  rightArrowOverImage = load("righty_hover.png");
  rightArrowDownImage = load("righty_clicked.png");
  infoImage = load("info.png");
  infoDownImage = load("info_clicked.png");
  aboutImage = load("about.png");
}

void QuillforgeAudioProcessorEditor::loadTypefaces(const EditorAssetLoaders& loaders) {
  const auto load = [&loaders](const char* fileName) {
    // A missing loader yields a null typeface, for which makeScaledFont uses the default font at
    // the same height.
    return loaders.loadTypeface != nullptr ? loaders.loadTypeface(fileName) : juce::Typeface::Ptr();
  };

  bodyTypeface = load("Roboto-Regular.ttf");
  displayTypeface = load("1492_Quadrata_lim.TTF");
}

void QuillforgeAudioProcessorEditor::styleSmallKnob(juce::Slider& knob) {
  knob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
  knob.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
  // 270 degrees, from seven-thirty to four-thirty, stopping at both ends.
  knob.setRotaryParameters(1.25f * juce::MathConstants<float>::pi, 2.75f * juce::MathConstants<float>::pi, true);
  // Dragging 180 pixels sweeps a small knob over its whole range.
  knob.setMouseDragSensitivity(180);
  knob.setLookAndFeel(&outlineKnobLookAndFeel);
  addAndMakeVisible(knob);
}

void QuillforgeAudioProcessorEditor::styleLargeKnob(juce::Slider& knob) {
  knob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
  knob.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
  // This is the same 270-degree range as the small knobs, but with the default drag sensitivity.
  knob.setRotaryParameters(1.25f * juce::MathConstants<float>::pi, 2.75f * juce::MathConstants<float>::pi, true);
  // This look-and-feel draws frames from the knob strip set in the constructor.
  knob.setLookAndFeel(&filmStripLookAndFeel);
  addAndMakeVisible(knob);
}

void QuillforgeAudioProcessorEditor::setButtonImages() {
  setArrowButtonImages(prevProfileAButton, leftArrowImage, leftArrowOverImage, leftArrowDownImage);
  setArrowButtonImages(prevProfileBButton, leftArrowImage, leftArrowOverImage, leftArrowDownImage);
  setArrowButtonImages(nextProfileAButton, rightArrowImage, rightArrowOverImage, rightArrowDownImage);
  setArrowButtonImages(nextProfileBButton, rightArrowImage, rightArrowOverImage, rightArrowDownImage);
  // The info button has no hover image, so its normal image serves for hover too.
  setArrowButtonImages(infoButton, infoImage, infoImage, infoDownImage);
}

void QuillforgeAudioProcessorEditor::setArrowButtonImages(juce::ImageButton& button, const juce::Image& normal,
                                                          const juce::Image& over, const juce::Image& down) {
  // Each image is scaled into the button with its proportions kept and
  // centred, the way the button would scale it, but once per size: the button
  // then paints a plain copy, the same pixels in every repaint.
  const auto fitted = [&button](const juce::Image& image) {
    const auto w = button.getWidth();
    const auto h = button.getHeight();

    // Before the first layout a button is 0 x 0, so the image passes through unscaled; an invalid
    // image passes through too.
    if (!image.isValid() || w < 1 || h < 1) return image;

    // Comparing height-to-width ratios picks the binding side. A 100 x 50 image (0.5) in a 72 x 41
    // button (about 0.569) is bound by width: 72 x 36. A 50 x 90 image (1.8) is bound by height:
    // 23 x 41, since 41 / 1.8 is about 22.8.
    const auto imageRatio = static_cast<float>(image.getHeight()) / static_cast<float>(image.getWidth());
    const auto buttonRatio = static_cast<float>(h) / static_cast<float>(w);
    const auto fittedWidth = imageRatio > buttonRatio ? juce::roundToInt(static_cast<float>(h) / imageRatio) : w;
    const auto fittedHeight = imageRatio > buttonRatio ? h : juce::roundToInt(static_cast<float>(w) * imageRatio);

    // A very thin image can round to zero on one side, so an empty image is returned: 1000 x 1
    // into a 72-wide button gives height 0.
    if (fittedWidth < 1 || fittedHeight < 1) return juce::Image();

    // The copy starts fully transparent, so it keeps the source's alpha.
    juce::Image scaled(juce::Image::ARGB, fittedWidth, fittedHeight, true);
    juce::Graphics g(scaled);
    // The final false draws the image's own colours rather than filling its alpha with the current
    // colour.
    g.drawImage(image, 0, 0, fittedWidth, fittedHeight, 0, 0, image.getWidth(), image.getHeight(), false);
    return scaled;
  };

  // The whole button rectangle takes clicks (hit-test alpha threshold 0).
  button.setImages(false, false, true, fitted(normal), 1.0f, EditorPalette::clear,
                   fitted(over.isValid() ? over : normal), 1.0f, EditorPalette::clear,
                   fitted(down.isValid() ? down : normal), 1.0f, EditorPalette::clear, 0.0f);
}
