# End-to-end tests: the real executable in a private network namespace, with
# the fakes of tests/fakes/ and the tools of tools/.
#
# Each suite (e2e_fakes, e2e_bridge, e2e_load, e2e_answering, e2e_receiver,
# e2e_loss, e2e_chain, e2e_sharing, e2e_service)
# re-executes itself under `unshare --net` (tests/e2e/netns.py). When no
# namespace can be made it says why and exits with 77, which ctest reports as
# skipped; with CI=true in the environment it fails instead.
set(FERROLINK_TEST_PYTHON /usr/bin/python3 CACHE FILEPATH "Python used by the end-to-end tests")

add_test(NAME e2e_fakes
    COMMAND ${FERROLINK_TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_fakes.py)
set_tests_properties(e2e_fakes PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)

# A suite run against the ferrolink executable; it starts its own
# processes with QT_QPA_PLATFORM=offscreen.
function(ferrolink_e2e_test name script timeout)
    add_test(NAME ${name}
        COMMAND ${FERROLINK_TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/${script} $<TARGET_FILE:ferrolink>)
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT ${timeout})
endfunction()

if(TARGET ferrolink)
    ferrolink_e2e_test(e2e_bridge test_bridge.py 240)
    # Load and faults: a connect burst, the descriptor limit, closing under a
    # flood, connect/close cycles (about 10 s in the plain build).
    ferrolink_e2e_test(e2e_load test_load.py 300)
    ferrolink_e2e_test(e2e_answering test_answering.py 240)
    # The answering mode as a receiver on the network: the stream only while
    # a client runs, a radio that comes late or restarts, discovery over a
    # veth pair and lo.
    ferrolink_e2e_test(e2e_receiver test_receiver.py 240)
    # The radio's datagrams lost on the way in: gaps in its numbering (both
    # modes) and Ferrolink stopped for 1.5 s of a 960 kHz stream.
    ferrolink_e2e_test(e2e_loss test_loss.py 120)
    # Simulator, Ferrolink and probe together, in both modes.
    ferrolink_e2e_test(e2e_chain test_chain.py 120)
    # Several programs on one radio: the simulator with a line in each one's
    # band, Ferrolink and three probes at once; a move, a fixed centre, the
    # seventeenth run.
    ferrolink_e2e_test(e2e_sharing test_sharing.py 180)
    # As a service: headless without a display, the log, --listen, --radio.
    ferrolink_e2e_test(e2e_service test_service.py 240)
else()
    message(WARNING "No ferrolink target: the end-to-end bridge tests are not registered")
endif()
