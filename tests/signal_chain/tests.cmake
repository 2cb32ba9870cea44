# The signal chain's filters, delay lines, meters and glides: plain C++, no JUCE.
hollowmere_add_tests(signal_chain_filters_tests
  LABELS plugin
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/filters_test.cpp ${CMAKE_CURRENT_LIST_DIR}/parameter_glide_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/rms_window_test.cpp)
