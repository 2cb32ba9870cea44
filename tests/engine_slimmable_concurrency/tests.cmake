# The slimmable WaveNet's hand-over between a control thread and the audio
# thread: its own executable so that CI runs it under ThreadSanitizer.
hollowmere_add_tests(engine_slimmable_concurrency_tests
  LABELS "engine;concurrency"
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/slimmable_handover_test.cpp
  LIBRARIES hollowmere_engine)
