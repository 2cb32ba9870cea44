# The About overlay in real windows on the X display (skipped without one; the
# window tests hold the display one at a time, so no other window covers
# theirs), and the agreement of its version with the plug-in's. The version JUCE
# compiles into the plug-in is private to the shared code, so the suite gets the
# same target property as a definition of its own.
if(TARGET hollowmere_plugin)
  find_package(X11 REQUIRED)
  file(GLOB EDITOR_ABOUT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
  hollowmere_add_tests(editor_about_tests
    LABELS "editor;gui"
    SOURCES ${EDITOR_ABOUT_TEST_SOURCES}
    LIBRARIES hollowmere_plugin X11::X11
    PROPERTIES TIMEOUT 120)
  target_compile_options(editor_about_tests PRIVATE -Wall -Wextra)
  target_compile_definitions(editor_about_tests PRIVATE
    HOLLOWMERE_PLUGIN_VERSION_STRING="$<TARGET_PROPERTY:hollowmere_plugin,JUCE_VERSION>")
endif()

# The same agreement as a host sees it: the version read from the built VST3
# bundle through JUCE's hosting classes, in a console program of its own.
if(TARGET hollowmere_plugin_VST3)
  juce_add_console_app(about_version_hosted_tests PRODUCT_NAME "about_version_hosted_tests")
  target_sources(about_version_hosted_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/hosted/about_version_hosted_test.cpp)
  target_include_directories(about_version_hosted_tests PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(about_version_hosted_tests PRIVATE
    JUCE_PLUGINHOST_VST3=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    HOLLOWMERE_VST3_BINARY_DIR="$<TARGET_FILE_DIR:hollowmere_plugin_VST3>")
  target_link_libraries(about_version_hosted_tests PRIVATE
    juce::juce_audio_processors
    juce::juce_recommended_config_flags
    GTest::gtest
    GTest::gtest_main)
  add_dependencies(about_version_hosted_tests hollowmere_plugin_VST3)
  gtest_discover_tests(about_version_hosted_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST about_version_hosted_tests_TESTS
    PROPERTIES TIMEOUT 120)
  # Discovery keeps only the first of a list of labels; set them all afterwards.
  set(about_hosted_labels_script ${CMAKE_CURRENT_BINARY_DIR}/about_version_hosted_tests_labels.cmake)
  file(WRITE ${about_hosted_labels_script}
    "if(about_version_hosted_tests_TESTS)\n"
    "  set_tests_properties(\${about_version_hosted_tests_TESTS} PROPERTIES LABELS \"editor;plugin;hosted\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${about_hosted_labels_script})
endif()
