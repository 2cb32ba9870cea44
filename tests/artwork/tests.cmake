# The committed artwork must keep the sizes, modes and frame layouts the editor
# draws with. Runs the same check a person runs after regenerating it.
find_program(HOLLOWMERE_SYSTEM_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(HOLLOWMERE_SYSTEM_PYTHON)
  hollowmere_add_tests(artwork_check
    LABELS resources
    COMMAND ${HOLLOWMERE_SYSTEM_PYTHON} ${PROJECT_SOURCE_DIR}/tools/artwork/check_artwork.py)
endif()
