#pragma once

#include <string>
#include <string_view>

// The identifier a resource is known by in code, derived from the file it was
// made from: "." becomes "_", any other character that is not an ASCII letter,
// digit or "_" is dropped, and a name that starts with a digit gets a leading
// "_" so that the identifier is also a valid C++ name.
//   "background_new.png"    -> "background_new_png"
//   "Roboto-Regular.ttf"    -> "RobotoRegular_ttf"
//   "1492_Quadrata_lim.TTF" -> "_1492_Quadrata_lim_TTF"
inline std::string resourceIdentifierForFileName(std::string_view fileName) {
  std::string identifier;
  identifier.reserve(fileName.size() + 1);

  for (const char c : fileName) {
    const bool isLetter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool isDigit = c >= '0' && c <= '9';

    if (c == '.')
      identifier += '_';
    else if (isLetter || isDigit || c == '_')
      identifier += c;
  }

  if (!identifier.empty() && identifier.front() >= '0' && identifier.front() <= '9')
    identifier.insert(identifier.begin(), '_');

  return identifier;
}
