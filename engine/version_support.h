#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace amp {

// The model document format versions this engine reads.
inline const std::string min_supported_version = "0.5.0";
inline const std::string max_supported_version = "0.7.0";

struct Version {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

enum class VersionSupport : int { Unsupported = 0, Partial = 1, Full = 2 };

class IVersionSupportChecker {
 public:
  virtual ~IVersionSupportChecker() = default;
  virtual int support_level(const std::string& version) = 0;
};

class CoreVersionSupportChecker : public IVersionSupportChecker {
 public:
  int support_level(const std::string& version) override;
};

std::vector<std::shared_ptr<IVersionSupportChecker>>& version_support_checkers();
extern std::mutex version_checker_mutex;

Version parse_version(const std::string& version);

// Returns for a fully or partially supported version (the latter after one
// warning line on stderr); throws std::runtime_error for an unsupported one.
void verify_config_version(std::string version);

}  // namespace amp
