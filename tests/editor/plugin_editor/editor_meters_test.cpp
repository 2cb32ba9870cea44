// The level meters, peak readouts and profile names as the editor paints them,
// read from snapshots of the editor. The meters are fed the way the audio
// thread feeds them: by processing blocks, or by the processor's meter values.

#include <cmath>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "editor/editor_palette.h"
#include "editor_fixture.h"

namespace {

// The input-left meter at 1000 x 800: x 32, y 165, 14 wide, 550 high.
constexpr int meterX = 32;
constexpr int meterY = 165;
constexpr int meterWidth = 14;
constexpr int meterHeight = 550;
constexpr float pitch = meterHeight / 30.0f;

// The colour of lit segment k (1 at the bottom), worked out from its ends:
// 0xffbcb9b5 at the bottom rising evenly to 0xfff3f0ec at the top.
juce::Colour litColour(int k) {
  const auto t = 55 * (k - 1) / 29;
  return juce::Colour(static_cast<juce::uint8>(0xbc + t), static_cast<juce::uint8>(0xb9 + t),
                      static_cast<juce::uint8>(0xb5 + t));
}

class EditorMeters : public EditorTest {
 protected:
  void SetUp() override {
    // The editor's own timer is replaced by explicit ticks.
    openEditor(false);
    editor->stopTimer();
  }

  // Blocks of +a, -a at the input: the input meters' peak is exactly a.
  void playLevel(float db) {
    const auto a = std::pow(10.0f, db / 20.0f);
    juce::AudioBuffer<float> buffer(2, 256);
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < 256; ++i) buffer.setSample(c, i, (i % 2 == 0) ? a : -a);
    juce::MidiBuffer midi;
    processor->processBlock(buffer, midi);
  }

  // A pixel a few rows into segment k, clear of any marker line through its
  // middle.
  juce::Colour segmentPixel(const juce::Image& image, int k) {
    const auto bottom = static_cast<float>(meterY + meterHeight);
    const auto top = bottom - static_cast<float>(k) * pitch + 0.675f;
    return image.getPixelAt(meterX + meterWidth / 2, static_cast<int>(top) + 3);
  }

  int litSegments(const juce::Image& image) {
    int lit = 0;
    for (int k = 1; k <= 30; ++k)
      if (coloursNear(segmentPixel(image, k), litColour(k), 2)) ++lit;
    return lit;
  }

  // The row of the accent-coloured peak line in the input-left meter, or -1.
  int peakLineRow(const juce::Image& image) {
    for (int y = meterY - 2; y <= meterY + meterHeight + 2; ++y)
      if (coloursNear(image.getPixelAt(meterX + 3, y), EditorPalette::accent, 24)) return y;
    return -1;
  }

  // The height of the white RMS marker where it reaches past the meter's left
  // edge over the black backing (a line between two pixel rows lights both
  // half), or -1.
  float rmsMarkerRow(const juce::Image& image) {
    int first = -1;
    int last = -1;
    for (int y = meterY - 1; y <= meterY + meterHeight + 1; ++y)
      if (image.getPixelAt(meterX - 1, y).getBrightness() > 0.2f) {
        first = first < 0 ? y : first;
        last = y;
      }
    return first < 0 ? -1.0f : 0.5f * static_cast<float>(first + last + 1);
  }

  static float rowOf(float proportion) { return meterY + meterHeight - meterHeight * proportion; }
};

struct LevelCase {
  const char* name;
  float db;
  int lit;
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.db << " dB, " << c.lit << " lit"; }

class MeterSegments : public EditorMeters, public testing::WithParamInterface<LevelCase> {};

TEST_P(MeterSegments, LightTheSegmentsOfThePeakInTheirColours) {
  playLevel(GetParam().db);
  editor->timerCallback();
  const auto image = snapshot();

  EXPECT_EQ(litSegments(image), GetParam().lit);
  for (int k = 1; k <= 30; ++k) {
    const auto pixel = segmentPixel(image, k);
    if (k <= GetParam().lit)
      EXPECT_TRUE(coloursNear(pixel, litColour(k), 2)) << k << ": " << pixel.toDisplayString(false);
    else
      EXPECT_LT(pixel.getBrightness(), 0.7f) << k << ": an unlit segment is darkened";
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, MeterSegments,
                         testing::Values(LevelCase{"Minus60dB", -60.0f, 0}, LevelCase{"Minus36dB", -36.0f, 7},
                                         LevelCase{"Minus12dB", -12.0f, 15}, LevelCase{"Minus6dB", -6.0f, 22},
                                         LevelCase{"ZeroDb", 0.0f, 30}, LevelCase{"Over", 3.0f, 30},
                                         LevelCase{"JustAboveTheFloor", -59.9f, 0}),
                         [](const testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

TEST_F(EditorMeters, SilenceShowsNoSegmentNoPeakLineAndTheMarkerAtTheBottom) {
  playLevel(-120.0f);
  editor->timerCallback();
  const auto image = snapshot();
  EXPECT_EQ(litSegments(image), 0);
  EXPECT_EQ(peakLineRow(image), -1);
  EXPECT_NEAR(rmsMarkerRow(image), meterY + meterHeight, 1);
}

TEST_F(EditorMeters, PeaksAreTakenFromTheProcessorWithAnExchange) {
  processor->inputPeakDb[0].store(-6.0f);
  processor->outputPeakDb[1].store(-20.0f);
  editor->timerCallback();

  // Taking a peak restarts the processor's running maximum at the floor.
  for (auto* meter : {&processor->inputPeakDb[0], &processor->inputPeakDb[1], &processor->outputPeakDb[0],
                      &processor->outputPeakDb[1]})
    EXPECT_EQ(meter->load(), -60.0f);
}

TEST_F(EditorMeters, ThePeakLineFalls1Point8DecibelsPerTick) {
  processor->inputPeakDb[0].store(0.0f);

  const float expectedDb[] = {0.0f, -1.8f, -3.6f, -5.4f};
  for (const auto db : expectedDb) {
    editor->timerCallback();
    const auto proportion = 0.5f + 0.5f * (db + 12.0f) / 12.0f;
    EXPECT_NEAR(peakLineRow(snapshot()), rowOf(proportion), 1.5f) << db;
  }

  // A new, higher peak is taken at once.
  processor->inputPeakDb[0].store(-1.0f);
  editor->timerCallback();
  EXPECT_NEAR(peakLineRow(snapshot()), rowOf(0.5f + 0.5f * 11.0f / 12.0f), 1.5f);
}

TEST_F(EditorMeters, TheRmsMarkerFallsAtMostAQuarterSecondsWorthPerTick) {
  processor->inputRmsDb[0].store(-12.0f);
  editor->timerCallback();
  EXPECT_NEAR(rmsMarkerRow(snapshot()), rowOf(0.5f), 1.5f);

  processor->inputRmsDb[0].store(0.0f);
  editor->timerCallback();
  EXPECT_NEAR(rmsMarkerRow(snapshot()), rowOf(1.0f), 1.5f);

  // The level drops to silence and the next tick comes late: 40 dB per second
  // for at most a quarter of a second, 10 dB.
  processor->inputRmsDb[0].store(-60.0f);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  editor->timerCallback();
  EXPECT_NEAR(rmsMarkerRow(snapshot()), rowOf(0.5f + 0.5f * 2.0f / 12.0f), 1.5f);

  // A tick of about 0.1 s moves it by about 4 dB, never past the level.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  editor->timerCallback();
  // From -10 dB by 4 to 10 dB: between -14 and -20 dB on the lower half's scale.
  const auto row = rmsMarkerRow(snapshot());
  EXPECT_GE(row, rowOf(0.5f * 46.0f / 48.0f) - 1.5f);
  EXPECT_LE(row, rowOf(0.5f * 40.0f / 48.0f) + 1.5f);
}

TEST_F(EditorMeters, WithoutArtworkTheCanvasIsDarkBehindTheControls) {
  editor.reset();
  openEditor(false, EditorAssetLoaders::none());
  const auto image = snapshot();
  // Between the knobs and the meters, where no control lies.
  EXPECT_EQ(image.getPixelAt(120, 100), juce::Colour(0xff181716u));
  EXPECT_EQ(image.getPixelAt(900, 600), juce::Colour(0xff181716u));
  // A film-strip knob without its strip is an accent disc.
  EXPECT_EQ(image.getPixelAt(230, 250), EditorPalette::accent);
}

TEST_F(EditorMeters, BarsBesideAWideCanvasAreBlack) {
  editor->setSize(1101, 800);
  const auto image = snapshot();
  EXPECT_EQ(image.getPixelAt(10, 400), juce::Colours::black);
  EXPECT_EQ(image.getPixelAt(1095, 400), juce::Colours::black);
  EXPECT_NE(image.getPixelAt(60, 30), juce::Colours::black);
}

// Profile names: the largest size from 50 down that fits 95 % of the box, never
// below 18, and the name's ink stays inside its box.
struct NameScale {
  int width;
};

void PrintTo(const NameScale& c, std::ostream* os) { *os << "width " << c.width; }

class ProfileNames : public EditorTest, public testing::WithParamInterface<NameScale> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_DISPLAY();
    openEditor();
    editor->setSize(GetParam().width, GetParam().width * 4 / 5);
  }

  bool isNameInk(juce::Colour c) { return coloursNear(c, EditorPalette::accent, 40) && c.getBlue() > 200; }
};

TEST_P(ProfileNames, FitTheirBoxAtEverySizeAndNeverShrinkBelowTheFloor) {
  const auto s = GetParam().width / 1000.0f;
  const auto box = editor->designToScreen(182, 526, 182 + 156, 526 + 78);
  const auto names = QuillforgeAudioProcessor::getProfileNames();

  for (int step = 0; step < names.size(); ++step) {
    const auto name = names[static_cast<int>(rawValue("pedalAProfile"))];
    const auto font = editor->fitProfileNameFont(name, box.getWidth());
    EXPECT_GE(font.getHeight(), 18.0f * s - 0.01f) << name.toStdString();
    EXPECT_LE(font.getHeight(), 50.0f * s + 0.01f) << name.toStdString();
    if (font.getHeight() > 18.0f * s + 0.01f) {
      EXPECT_LE(font.getStringWidthFloat(name), 0.95f * box.getWidth()) << name.toStdString();
    }

    // Beside the box, at the height of the text, there is no name ink; in it
    // there is.
    const auto image = snapshot();
    int inside = 0;
    int outside = 0;
    for (int y = box.getY() + box.getHeight() / 4; y < box.getBottom() - box.getHeight() / 4; ++y) {
      for (int x = box.getX(); x < box.getRight(); ++x) inside += isNameInk(image.getPixelAt(x, y)) ? 1 : 0;
      for (int d = 1; d <= 6; ++d)
        outside += (isNameInk(image.getPixelAt(box.getX() - d, y)) ? 1 : 0) +
                   (isNameInk(image.getPixelAt(box.getRight() - 1 + d, y)) ? 1 : 0);
    }
    EXPECT_GT(inside, 20) << name.toStdString();
    EXPECT_EQ(outside, 0) << name.toStdString();

    click(child(Child::nextProfileAButton).getBounds().getCentre());
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ProfileNames, testing::Values(NameScale{750}, NameScale{1000}, NameScale{2000}),
                         [](const testing::TestParamInfo<NameScale>& info) {
                           return "Width" + std::to_string(info.param.width);
                         });

}  // namespace
