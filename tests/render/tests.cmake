# The render tool's hosting path (tools/render/hosted_*.cpp, the code the tool
# runs) with the built VST3 bundle: where an impulse lands in the output at
# several host rates. Compiled here from the tool's own sources, so that the
# suite also runs in builds without the tools (the sanitizer presets).
if(TARGET hollowmere_plugin_VST3)
  hollowmere_add_tests(render_alignment_tests
    LABELS plugin hosted
    TIMEOUT 300
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/render_alignment_test.cpp
      ${PROJECT_SOURCE_DIR}/tools/render/hosted_render.cpp
      ${PROJECT_SOURCE_DIR}/tools/render/hosted_latency.cpp
      ${PROJECT_SOURCE_DIR}/tools/render/hosted_settings.cpp
    LIBRARIES hollowmere_juce_host
    DEPENDS hollowmere_plugin_VST3)
  set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/render_alignment_test.cpp APPEND PROPERTY COMPILE_DEFINITIONS
    "HOLLOWMERE_VST3_BUNDLE=\"$<GENEX_EVAL:$<TARGET_PROPERTY:hollowmere_plugin_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>\"")
endif()
