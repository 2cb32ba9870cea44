#pragma once

// What a window shows on screen, read where its peer paints it. A window's peer
// gathers the areas repainted since its last paint, renders them into an image
// through the window's look-and-feel and copies them to the screen. Given as
// the window's look-and-feel, the recorder renders exactly as the default one
// and, after each paint, copies the painted areas into its own image of the
// window, so that image holds what the screen shows, however large the window.
// It also counts the paints and the area they covered.

#include <cstring>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

class ScreenRecorder : public juce::LookAndFeel_V4 {
 public:
  std::unique_ptr<juce::LowLevelGraphicsContext> createGraphicsContext(const juce::Image& imageToRenderOn,
                                                                       juce::Point<int> origin,
                                                                       const juce::RectangleList<int>& clip) override {
    return std::make_unique<RecordingRenderer>(*this, imageToRenderOn, origin, clip);
  }

  // The window's pixels as last painted (null before the first paint).
  const juce::Image& screen() const { return screenImage; }

  // The paints since the last reset and the window areas they covered.
  int paints() const { return paintCount; }
  const juce::RectangleList<int>& paintedAreas() const { return painted; }
  juce::int64 paintedPixels() const { return pixelCount; }

  void resetCounts() {
    paintCount = 0;
    pixelCount = 0;
    painted.clear();
  }

 private:
  class RecordingRenderer : public juce::LowLevelGraphicsSoftwareRenderer {
   public:
    RecordingRenderer(ScreenRecorder& owner, const juce::Image& image, juce::Point<int> origin,
                      const juce::RectangleList<int>& clip)
        : juce::LowLevelGraphicsSoftwareRenderer(image, origin, clip),
          recorder(owner),
          target(image),
          targetOrigin(origin),
          targetClip(clip) {}

    // The paint is over when the peer lets go of its context.
    ~RecordingRenderer() override { recorder.copyPainted(target, targetOrigin, targetClip); }

   private:
    ScreenRecorder& recorder;
    juce::Image target;
    juce::Point<int> targetOrigin;
    juce::RectangleList<int> targetClip;
  };

  void copyPainted(const juce::Image& image, juce::Point<int> origin, const juce::RectangleList<int>& clip) {
    ++paintCount;

    for (const auto& area : clip) {
      // Image pixel p shows window pixel p - origin.
      const auto windowArea = area - origin;
      painted.add(windowArea);
      pixelCount += static_cast<juce::int64>(windowArea.getWidth()) * windowArea.getHeight();
      copyArea(image, area, windowArea);
    }
  }

  void copyArea(const juce::Image& image, juce::Rectangle<int> source, juce::Rectangle<int> destination) {
    const auto windowBounds = destination.getUnion({0, 0, 1, 1}).getUnion(screenImage.getBounds());

    // The screen image grows with the window and keeps the format the peer
    // paints in, so rows copy as they are.
    if (screenImage.isNull() || screenImage.getFormat() != image.getFormat() ||
        !screenImage.getBounds().contains(windowBounds)) {
      juce::Image grown(image.getFormat(), windowBounds.getRight(), windowBounds.getBottom(), true);
      if (screenImage.isValid() && screenImage.getFormat() == image.getFormat()) {
        const juce::Image::BitmapData from(screenImage, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData to(grown, 0, 0, screenImage.getWidth(), screenImage.getHeight(),
                                   juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < screenImage.getHeight(); ++y)
          std::memcpy(to.getLinePointer(y), from.getLinePointer(y),
                      static_cast<size_t>(screenImage.getWidth() * from.pixelStride));
      }
      screenImage = grown;
    }

    auto paintedImage = image;
    const juce::Image::BitmapData from(paintedImage, source.getX(), source.getY(), source.getWidth(),
                                       source.getHeight(), juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData to(screenImage, destination.getX(), destination.getY(), destination.getWidth(),
                               destination.getHeight(), juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < source.getHeight(); ++y)
      std::memcpy(to.getLinePointer(y), from.getLinePointer(y),
                  static_cast<size_t>(source.getWidth() * from.pixelStride));
  }

  juce::Image screenImage;
  juce::RectangleList<int> painted;
  juce::int64 pixelCount = 0;
  int paintCount = 0;
};
