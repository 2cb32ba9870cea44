/*
 * Paints a toggle button from a strip image: frameFor picks a frame from the toggle and pressed
 * state, frameSourceArea cuts it out, and paintButton draws it scaled through the cache.
 */
#include "editor/image_toggle_button.h"

void ImageToggleButton::setStripImage(juce::Image image) {
  stripImage = std::move(image);
  numFrames = 2;
}

int ImageToggleButton::frameFor(bool toggledOn, bool down, int frames) noexcept {
  const auto last = juce::jmax(0, frames - 1);
  // With two frames, off gives 0, on gives 1, off and pressed gives 1, and on and pressed stays at
  // 1 because the frame is capped at the last one.
  auto frame = toggledOn ? juce::jmin(1, last) : 0;

  if (down && frames > 1) frame = juce::jmin(frame + 1, last);

  return frame;
}

juce::Rectangle<int> ImageToggleButton::frameSourceArea(const juce::Image& strip, int frames, int frame) noexcept {
  // A zero or negative count is treated as one frame, so the divisions below never divide by zero.
  if (frames < 1) frames = 1;

  if (strip.getHeight() > strip.getWidth()) {
    const auto frameHeight = strip.getHeight() / frames;
    return {0, frame * frameHeight, strip.getWidth(), frameHeight};
  }

  const auto frameWidth = strip.getWidth() / frames;
  return {frame * frameWidth, 0, frameWidth, strip.getHeight()};
}

void ImageToggleButton::paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                                    bool shouldDrawButtonAsDown) {
  if (!stripImage.isValid()) {
    getLookAndFeel().drawToggleButton(g, *this, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
    return;
  }

  if (numFrames < 2) {
    g.drawImageAt(scaledFrames.get(stripImage, stripImage.getBounds(), getWidth(), getHeight()), 0, 0);
    return;
  }

  const auto frame = frameFor(getToggleState(), shouldDrawButtonAsDown, numFrames);
  const auto source = frameSourceArea(stripImage, numFrames, frame);

  // A strip too small for its frame count has empty frames: nothing to draw.
  if (source.isEmpty()) return;

  g.drawImageAt(scaledFrames.get(stripImage, source, getWidth(), getHeight()), 0, 0);
}
