# Tests of the simulator and the probe in tools/: loopback only, no namespace.
# They run no code of the C++ build, so the sanitizer build skips them.
if(NOT FERROLINK_SANITIZE)
    add_test(NAME tools_sim_probe
        COMMAND ${FERROLINK_TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tools/test_tools.py)
    set_tests_properties(tools_sim_probe PROPERTIES TIMEOUT 120)
endif()
