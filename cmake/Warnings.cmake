# Warning flags for the project's own code.
#
#   hollowmere_first_party(<target>)
#
# Call it on every target that compiles first-party sources (engine, plug-in,
# editor, tests, benchmarks, tools): it turns on -Wall -Wextra, and -Werror when
# HOLLOWMERE_WERROR is ON (the CI presets turn it on). Third-party headers
# (JUCE, Eigen, nlohmann-json, GoogleTest, Google Benchmark) come in as system
# headers, so their warnings never count against the project's code.
#
# Targets that compile JUCE's own module sources get JUCE's recommended warning
# flags instead (see cmake/Juce.cmake), never -Werror: that code is not ours.
option(HOLLOWMERE_WERROR "Treat warnings in first-party code as errors" OFF)

# Under the sanitizers GCC 12's flow analysis reports "may be used
# uninitialized" inside the standard library's own templates (std::regex,
# std::function); those reports say nothing about the project's code, so the
# sanitizer builds leave that one warning out.
function(hollowmere_first_party target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${HOLLOWMERE_WERROR}>:-Werror>
    $<$<BOOL:${HOLLOWMERE_SANITIZER}>:-Wno-maybe-uninitialized>)
endfunction()
