# End-to-end tests: the real executable in a private network namespace.
#
# Both programs re-execute themselves under `unshare --net`. When no namespace
# can be made they say why and exit with 77, which ctest reports as skipped;
# with CI=true in the environment they fail instead.
set(FERROLINK_TEST_PYTHON /usr/bin/python3 CACHE FILEPATH "Python used by the end-to-end tests")

add_test(NAME e2e_fakes
    COMMAND ${FERROLINK_TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_fakes.py)
set_tests_properties(e2e_fakes PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)

if(TARGET ferrolink)
    add_test(NAME e2e_bridge
        COMMAND ${FERROLINK_TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_bridge.py
                $<TARGET_FILE:ferrolink>)
    set_tests_properties(e2e_bridge PROPERTIES
        SKIP_RETURN_CODE 77
        TIMEOUT 240
        ENVIRONMENT QT_QPA_PLATFORM=offscreen)
    # Load and faults: a connect burst, the descriptor limit, closing under a
    # flood, connect/close cycles (about 10 s in the plain build).
    add_test(NAME e2e_load
        COMMAND ${FERROLINK_TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_load.py
                $<TARGET_FILE:ferrolink>)
    set_tests_properties(e2e_load PROPERTIES
        SKIP_RETURN_CODE 77
        TIMEOUT 300
        ENVIRONMENT QT_QPA_PLATFORM=offscreen)
    add_test(NAME e2e_answering
        COMMAND ${FERROLINK_TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_answering.py
                $<TARGET_FILE:ferrolink>)
    set_tests_properties(e2e_answering PROPERTIES
        SKIP_RETURN_CODE 77
        TIMEOUT 240
        ENVIRONMENT QT_QPA_PLATFORM=offscreen)
else()
    message(WARNING "No ferrolink target: the end-to-end bridge tests are not registered")
endif()

if(TARGET ferrolink)
    add_test(NAME e2e_chain
        COMMAND ${FERROLINK_TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_chain.py
                $<TARGET_FILE:ferrolink>)
    set_tests_properties(e2e_chain PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
