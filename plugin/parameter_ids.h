#pragma once

// The fourteen parameter IDs, shared by the processor, the editor's attachments
// and the stored state; they never change.
namespace ParamIDs {
inline constexpr const char* input = "input";
inline constexpr const char* pedalAProfile = "pedalAProfile";
inline constexpr const char* pedalAMix = "pedalAMix";
inline constexpr const char* pedalABypass = "pedalABypass";
inline constexpr const char* pedalBProfile = "pedalBProfile";
inline constexpr const char* pedalBMix = "pedalBMix";
inline constexpr const char* pedalBBypass = "pedalBBypass";
inline constexpr const char* gateThreshold = "gateThreshold";
inline constexpr const char* gateActive = "gateActive";
inline constexpr const char* tight = "tight";
inline constexpr const char* tone = "tone";
inline constexpr const char* mid = "mid";
inline constexpr const char* shape = "shape";
inline constexpr const char* output = "output";
}  // namespace ParamIDs
