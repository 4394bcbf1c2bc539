# In-process tests of the Qt shell: real sockets on loopback, offscreen windows.
find_package(Qt6 REQUIRED COMPONENTS Widgets Network Test)

add_executable(ferrolink_shell_tests
    support/QtTestMain.cpp
    net/TcpServerTest.cpp
    net/DiscoverySocketTest.cpp
    shell/ApplicationTest.cpp
    shell/AnsweringModeTest.cpp
)
target_include_directories(ferrolink_shell_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(ferrolink_shell_tests PRIVATE ferrolink_shell Qt6::Test GTest::gtest)
gtest_discover_tests(ferrolink_shell_tests PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# Window tests: both windows alone and inside Application on loopback,
# offscreen.
find_package(Qt6 REQUIRED COMPONENTS Widgets Network Test)
add_executable(ferrolink_window_tests
    support/QtTestMain.cpp
    shell/MainWindowTest.cpp
    shell/RateMeterTest.cpp
    shell/InfoWindowTest.cpp
    shell/WindowFlowsTest.cpp
)
target_include_directories(ferrolink_window_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(ferrolink_window_tests PRIVATE ferrolink_shell Qt6::Test GTest::gtest)
# The icon theme's files, drawn by the build (packaging/).
target_compile_definitions(ferrolink_window_tests PRIVATE
    FERROLINK_THEME_ICON_DIR="${CMAKE_BINARY_DIR}/packaging/icons")
add_dependencies(ferrolink_window_tests ferrolink_desktop_files)
gtest_discover_tests(ferrolink_window_tests PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
