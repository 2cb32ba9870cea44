#pragma once

// A quick look at a state blob's XML text before JUCE parses it. JUCE's XML
// reader (and the value tree built from its result) descends one level of
// recursion per nested element and slows down with the square of the depth,
// so a saved project whose state nests some thousands of elements deep
// overflows the host's stack: 3,000 levels (21 KB) do on Windows' default
// 1 MB stack. This check refuses such text in one linear pass without
// recursion, before anything else reads it.
//
// The plug-in's own state is one "PARAMS" element with one "PARAM" child per
// parameter: two levels and well under a kilobyte, and JUCE's writer adds
// nothing but its XML declaration. The limits below leave a wide margin above
// that and stay far below what endangers a stack or the host's time.
//
// Plain C++: no JUCE, no allocation, nothing thrown.

#include <cstddef>

// Elements nested inside one another, the outermost counting as one. JUCE's
// reader uses a few hundred bytes of stack per level, so this costs at most
// some kilobytes of the host's stack.
inline constexpr int kMaxStateXmlDepth = 32;

// Bytes of XML text. The plug-in's own text is about 550 bytes; the most
// laborious text of this size that passes the check (some 16,000 empty
// elements) still restores in a few tens of milliseconds.
inline constexpr std::size_t kMaxStateXmlBytes = 64 * 1024;

struct StateXmlCheck {
  bool accepted = true;
  // Why the text was refused (a constant string), or null when accepted.
  const char* refusal = nullptr;
};

// Checks the first `length` bytes of `text` (up to a zero byte, where JUCE's
// reader stops). Beyond the limits it refuses whatever JUCE's reader could
// descend into differently than this single pass counts: document type
// declarations (which also define entities that expand into more markup), a
// '<' that does not open a comment, a CDATA section, a processing instruction
// or a tag with its name right after it, a '<' inside a tag or an attribute
// value, and an '&' that is not a character or entity reference ended by ';'.
// Nothing of that kind appears in text that JUCE's writer produced; comments,
// CDATA sections and processing instructions are skipped.
StateXmlCheck checkStateXml(const char* text, std::size_t length);
