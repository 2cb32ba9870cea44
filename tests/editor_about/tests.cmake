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
    PROPERTIES RESOURCE_LOCK x_display TIMEOUT 120)
  target_compile_options(editor_about_tests PRIVATE -Wall -Wextra)
  target_compile_definitions(editor_about_tests PRIVATE
    HOLLOWMERE_PLUGIN_VERSION_STRING="$<TARGET_PROPERTY:hollowmere_plugin,JUCE_VERSION>")
endif()
