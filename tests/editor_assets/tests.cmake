# The editor's image and font lookup and the JUCE-facing resource lookup; they
# live in the plug-in's shared code, so the suite links it.
if(TARGET hollowmere_plugin AND TARGET hollowmere_resources)
  file(GLOB EDITOR_ASSET_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
  hollowmere_add_tests(editor_assets_tests
    LABELS editor
    SOURCES ${EDITOR_ASSET_TEST_SOURCES}
    LIBRARIES hollowmere_plugin hollowmere_resource_source_paths)
endif()
