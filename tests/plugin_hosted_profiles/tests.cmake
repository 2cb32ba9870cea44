# The built VST3 bundle hosted through JUCE's VST3 hosting classes, against a
# twin processor driven directly. Hosting needs JUCE's audio-processors module
# built with JUCE_PLUGINHOST_VST3, which the plug-in's own shared code must not
# carry, so this executable compiles the processor's sources together with
# JUCE's modules in hosting configuration.
if(TARGET hollowmere_plugin_VST3 AND TARGET hollowmere_resources)
  file(GLOB hosted_profile_plugin_sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/plugin/*.cpp ${PROJECT_SOURCE_DIR}/editor/*.cpp)
  juce_add_console_app(plugin_hosted_profiles_tests PRODUCT_NAME "plugin_hosted_profiles_tests")
  target_sources(plugin_hosted_profiles_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/hosted_profiles_test.cpp
    ${hosted_profile_plugin_sources})
  target_include_directories(plugin_hosted_profiles_tests PRIVATE ${PROJECT_SOURCE_DIR})
  # On the test's own source only, so that a new bundle path does not rebuild
  # the JUCE modules.
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/hosted_profiles_test.cpp PROPERTIES COMPILE_DEFINITIONS
    "HOLLOWMERE_VST3_BUNDLE=\"$<GENEX_EVAL:$<TARGET_PROPERTY:hollowmere_plugin_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>\"")
  target_compile_definitions(plugin_hosted_profiles_tests PRIVATE
    HOLLOWMERE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    JUCE_PLUGINHOST_VST3=1
    # The test serves the host's message loop for a while after each preparation,
    # where the plug-in's latency report arrives.
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_USE_WINDOWS_MEDIA_FORMAT=0)
  target_link_libraries(plugin_hosted_profiles_tests PRIVATE
    juce::juce_audio_processors
    juce::juce_audio_utils
    juce::juce_dsp
    juce::juce_gui_extra
    juce::juce_recommended_config_flags
    hollowmere_engine
    hollowmere_resources
    GTest::gtest
    GTest::gtest_main)
  add_dependencies(plugin_hosted_profiles_tests hollowmere_plugin_VST3)
  gtest_discover_tests(plugin_hosted_profiles_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "plugin;hosted" TIMEOUT 1800)
endif()
