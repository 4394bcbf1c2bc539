# What `cmake --install` and the Debian package put on a machine: the
# installed tree, its validators, the package's contents, dependencies and
# maintainer script (in a throwaway root). The plain build covers it; the
# sanitizer build would only repeat it with another binary.
if(NOT FERROLINK_SANITIZE)
    add_test(NAME packaging
        COMMAND ${FERROLINK_TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/packaging/test_packaging.py
                ${CMAKE_BINARY_DIR} ${PROJECT_VERSION} ${CMAKE_COMMAND} ${CMAKE_CPACK_COMMAND})
    set_tests_properties(packaging PROPERTIES TIMEOUT 180)
endif()
