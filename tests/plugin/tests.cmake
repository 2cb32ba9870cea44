# The processor's tests drive the real QuillforgeAudioProcessor through the
# plug-in's shared-code library.
if(TARGET hollowmere_plugin)
  file(GLOB PLUGIN_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
  hollowmere_add_tests(plugin_tests
    LABELS plugin
    SOURCES ${PLUGIN_TEST_SOURCES}
    LIBRARIES hollowmere_plugin)

  # Construction on several threads at once, also run under ThreadSanitizer.
  file(GLOB PLUGIN_CONCURRENCY_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../plugin_concurrency/*.cpp)
  hollowmere_add_tests(plugin_concurrency_tests
    LABELS "plugin;concurrency"
    SOURCES ${PLUGIN_CONCURRENCY_TEST_SOURCES}
    LIBRARIES hollowmere_plugin)
endif()
