# Tests of what tools/ holds: the wire module (test_wire.py, table-driven, no
# sockets) and the simulator and the probe (test_tools.py, loopback only, no
# namespace). They run no code of the C++ build, so the sanitizer build skips
# them.
if(NOT FERROLINK_SANITIZE)
    add_test(NAME tools_wire
        COMMAND ${FERROLINK_TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tools/test_wire.py)
    set_tests_properties(tools_wire PROPERTIES TIMEOUT 60)
    add_test(NAME tools_sim_probe
        COMMAND ${FERROLINK_TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tools/test_tools.py)
    set_tests_properties(tools_sim_probe PROPERTIES TIMEOUT 120)
endif()
