# The processor's signal chain and model loader, driven directly through the
# plug-in's shared code.
if(TARGET hollowmere_plugin)
  hollowmere_add_tests(plugin_signal_chain_tests
    LABELS plugin
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/signal_chain_test.cpp ${CMAKE_CURRENT_LIST_DIR}/model_loader_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/level_glide_test.cpp ${CMAKE_CURRENT_LIST_DIR}/absurd_input_test.cpp
    LIBRARIES hollowmere_plugin)

  # Replaces the process's allocator to count the audio thread's heap calls, so
  # it is an executable of its own.
  hollowmere_add_tests(plugin_audio_allocation_tests
    LABELS plugin
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_thread_allocation_test.cpp ${CMAKE_CURRENT_LIST_DIR}/allocation_counter.cpp
    LIBRARIES hollowmere_plugin)

  hollowmere_add_tests(plugin_handover_stress_tests
    LABELS "plugin;concurrency"
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/handover_stress_test.cpp
    LIBRARIES hollowmere_plugin)
endif()
