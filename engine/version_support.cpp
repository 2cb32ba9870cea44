/*
 * Decides whether a model document's version string is accepted. verify_config_version asks every
 * checker in the list for a level, under version_checker_mutex, and keeps the highest, so any one
 * checker can widen support. CoreVersionSupportChecker, put first in the list when the list is
 * created, grades the version against the minimum and maximum constants. Unsupported throws;
 * partial support only warns.
 */
#include "engine/version_support.h"

#include <iostream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace amp {

std::mutex version_checker_mutex;

namespace {

const std::regex& version_pattern() {
  static const std::regex pattern(R"(^\d+\.\d+\.\d+$)");
  return pattern;
}

bool below(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major;
  if (a.minor != b.minor) return a.minor < b.minor;
  return a.patch < b.patch;
}

// Rethrows std::stoi's errors with the whole version string, so the message shows which input
// failed.
int to_component(const std::string& text, const std::string& version) {
  try {
    return std::stoi(text);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("Invalid version string: " + version);
  } catch (const std::out_of_range&) {
    throw std::out_of_range("Version string out of range: " + version);
  }
}

}  // namespace

std::vector<std::shared_ptr<IVersionSupportChecker>>& version_support_checkers() {
  static std::vector<std::shared_ptr<IVersionSupportChecker>> checkers{std::make_shared<CoreVersionSupportChecker>()};
  return checkers;
}

// Splits at the first two dots; the patch part takes the rest of the string. Because stoi accepts
// a sign, "-1.0.0" gets past parsing and is refused below.
Version parse_version(const std::string& version) {
  std::istringstream stream(version);
  std::string major, minor, patch;
  std::getline(stream, major, '.');
  std::getline(stream, minor, '.');
  std::getline(stream, patch);
  Version v{to_component(major, version), to_component(minor, version), to_component(patch, version)};
  if (v.major < 0 || v.minor < 0 || v.patch < 0) throw std::invalid_argument("Negative version component: " + version);
  return v;
}

int CoreVersionSupportChecker::support_level(const std::string& version) {
  // The pattern turns "0.7" or "v0.7.0" into Unsupported rather than an exception. An all-digit
  // component too large for int still throws out_of_range from parse_version.
  if (!std::regex_match(version, version_pattern())) return static_cast<int>(VersionSupport::Unsupported);
  const Version v = parse_version(version);
  const Version max = parse_version(max_supported_version);
  const Version min = parse_version(min_supported_version);
  if (below(v, min)) return static_cast<int>(VersionSupport::Unsupported);
  // The minor components are compared on their own, whatever the majors.
  if (max.major >= v.major && max.minor >= v.minor) {
    if (v.major == max.major && v.minor == max.minor && v.patch > max.patch)
      return static_cast<int>(VersionSupport::Partial);
    return static_cast<int>(VersionSupport::Full);
  }
  return static_cast<int>(VersionSupport::Unsupported);
}

void verify_config_version(std::string version) {
  int level = static_cast<int>(VersionSupport::Unsupported);
  {
    std::lock_guard<std::mutex> lock(version_checker_mutex);
    // Starting from Unsupported, the highest level any checker reports wins.
    for (const auto& checker : version_support_checkers()) level = std::max(level, checker->support_level(version));
  }
  if (level == static_cast<int>(VersionSupport::Unsupported))
    throw std::runtime_error("Model config is an unsupported version " + version + ".");
  if (level == static_cast<int>(VersionSupport::Partial))
    std::cerr << "Model config is a partially-supported version " << version << ". Continuing with partial support."
              << std::endl;
}

}  // namespace amp
