# The embedded resource table: plain C++, no JUCE.
if(TARGET hollowmere_resources)
  file(GLOB RESOURCE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
  hollowmere_add_tests(resources_tests
    LABELS resources
    SOURCES ${RESOURCE_TEST_SOURCES}
    LIBRARIES hollowmere_resources hollowmere_resource_source_paths)
endif()
