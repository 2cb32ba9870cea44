#include "plugin/state_xml_check.h"

#include <cstring>

namespace {

// Entity names longer than this are not references to anything.
constexpr std::size_t kMaxEntityLength = 32;

StateXmlCheck refuse(const char* reason) { return {false, reason}; }

bool startsWith(const char* p, const char* end, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  return static_cast<std::size_t>(end - p) >= n && std::memcmp(p, prefix, n) == 0;
}

// The first occurrence of a short pattern in [from, end), or null. Each step
// compares at most the pattern's length, so the search stays linear.
const char* find(const char* from, const char* end, const char* pattern) {
  const std::size_t n = std::strlen(pattern);
  for (const char* p = from; static_cast<std::size_t>(end - p) >= n; ++p)
    if (std::memcmp(p, pattern, n) == 0) return p;
  return nullptr;
}

// What JUCE's reader takes for a name character: ASCII letters and digits,
// '_', '-', ':' and '.'; any byte of a multi-byte UTF-8 sequence may belong to
// a letter.
bool isNameCharacter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == ':' || c == '.' || c >= 0x80;
}

bool isEntityCharacter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' || c == '_' ||
         c == '-' || c == '.' || c == ':';
}

// p is at an '&': past its reference, or null when it is not one. JUCE's
// reader looks for the ';' of a reference wherever it lies, so one without it
// close by could make the reader skip over markup this pass reads.
const char* skipReference(const char* p, const char* end) {
  const char* q = p + 1;
  while (q < end && isEntityCharacter(static_cast<unsigned char>(*q)) &&
         static_cast<std::size_t>(q - p - 1) < kMaxEntityLength)
    ++q;
  if (q == p + 1 || q >= end || *q != ';') return nullptr;
  return q + 1;
}

// p is just past the '<' of a start tag: past its '>', or null when the tag is
// refused. Sets selfClosing for a tag ending in "/>".
const char* skipStartTag(const char* p, const char* end, bool& selfClosing, const char*& refusal) {
  bool slashBefore = false;
  while (p < end) {
    const char c = *p;
    if (c == '>') {
      selfClosing = slashBefore;
      return p + 1;
    }
    if (c == '"' || c == '\'') {
      ++p;
      while (p < end && *p != c) {
        if (*p == '<') {
          refusal = "an attribute value holds a '<'";
          return nullptr;
        }
        if (*p == '&') {
          p = skipReference(p, end);
          if (p == nullptr) {
            refusal = "an attribute value holds an '&' that starts no reference";
            return nullptr;
          }
          continue;
        }
        ++p;
      }
      if (p >= end) {
        refusal = "an attribute value is not closed";
        return nullptr;
      }
      ++p;
      slashBefore = false;
      continue;
    }
    if (c == '<' || c == '&') {
      refusal = "a tag holds a '<' or an '&'";
      return nullptr;
    }
    slashBefore = c == '/';
    ++p;
  }
  refusal = "a tag is not closed";
  return nullptr;
}

}  // namespace

StateXmlCheck checkStateXml(const char* text, std::size_t length) {
  if (text == nullptr) return refuse("no text");
  if (length > kMaxStateXmlBytes) return refuse("the text is larger than a state can be");
  const void* zero = std::memchr(text, 0, length);
  const char* const end = zero != nullptr ? static_cast<const char*>(zero) : text + length;

  int depth = 0;
  const char* p = text;
  while (p < end) {
    const char c = *p;
    if (c == '&') {
      p = skipReference(p, end);
      if (p == nullptr) return refuse("an '&' starts no reference");
      continue;
    }
    if (c != '<') {
      ++p;
      continue;
    }
    if (startsWith(p, end, "<!--")) {
      const char* close = find(p + 4, end, "-->");
      if (close == nullptr) return refuse("a comment is not closed");
      p = close + 3;
    } else if (startsWith(p, end, "<![CDATA[")) {
      const char* close = find(p + 9, end, "]]>");
      if (close == nullptr) return refuse("a CDATA section is not closed");
      p = close + 3;
    } else if (startsWith(p, end, "<?")) {
      const char* close = find(p + 2, end, "?>");
      if (close == nullptr) return refuse("a processing instruction is not closed");
      p = close + 2;
    } else if (startsWith(p, end, "<!")) {
      return refuse("a document type or other declaration");
    } else if (startsWith(p, end, "</")) {
      if (depth == 0) return refuse("a closing tag closes no element");
      --depth;
      const void* close = std::memchr(p + 2, '>', static_cast<std::size_t>(end - (p + 2)));
      if (close == nullptr) return refuse("a closing tag is not closed");
      p = static_cast<const char*>(close) + 1;
    } else {
      if (end - p < 2 || !isNameCharacter(static_cast<unsigned char>(p[1])))
        return refuse("a '<' is followed by no element name");
      bool selfClosing = false;
      const char* refusal = nullptr;
      p = skipStartTag(p + 1, end, selfClosing, refusal);
      if (p == nullptr) return refuse(refusal);
      if (!selfClosing && ++depth > kMaxStateXmlDepth) return refuse("elements nest deeper than a state can");
    }
  }
  return {};
}
