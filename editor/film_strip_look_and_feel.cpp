/*
 * Paints rotary knobs from a vertical film strip: frameForPosition maps the slider position to a
 * frame index, and drawRotarySlider cuts that frame out and draws it scaled to the knob through
 * the cache.
 */
#include "editor/film_strip_look_and_feel.h"

#include "editor/editor_palette.h"
#include "editor/layout_rounding.h"

void FilmStripLookAndFeel::setFilmStrip(juce::Image image) {
  filmStrip = std::move(image);
  numFrames = 101;
}

int FilmStripLookAndFeel::frameForPosition(float sliderPosProportional, int frames) noexcept {
  // Having no frames, or a non-finite position, falls back to frame 0.
  if (frames < 1 || !std::isfinite(sliderPosProportional)) return 0;

  // With 101 frames, position 0.125 gives 100 * 0.125 = 12.5, which rounds away from zero to frame
  // 13.
  const auto frame =
      roundHalfAwayFromZero(static_cast<float>(frames - 1) * juce::jlimit(0.0f, 1.0f, sliderPosProportional));
  return juce::jlimit(0, frames - 1, frame);
}

void FilmStripLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                                            float sliderPosProportional, float, float, juce::Slider&) {
  if (!filmStrip.isValid()) {
    g.setColour(EditorPalette::accent);
    g.fillEllipse(juce::Rectangle<int>(x, y, width, height).toFloat());
    return;
  }

  const auto frameHeight = filmStrip.getHeight() / numFrames;

  // A strip shorter than its frame count has no drawable frame.
  if (frameHeight <= 0) return;

  const auto frame = frameForPosition(sliderPosProportional, numFrames);
  const auto& scaled =
      scaledFrames.get(filmStrip, {0, frame * frameHeight, filmStrip.getWidth(), frameHeight}, width, height);
  g.drawImageAt(scaled, x, y);
}
