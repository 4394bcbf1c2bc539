# Tests of the Qt-free core, one file per module.
add_executable(ferrolink_core_tests
    base/LogTest.cpp
    base/TextTest.cpp
    base/OutputTest.cpp
    base/SdrIpHeaderTest.cpp
    base/LittleEndianTest.cpp
    base/Ipv4Test.cpp
    config/CommandLineTest.cpp
    control/FrequencyDecoderTest.cpp
    control/AnnouncementTest.cpp
    answer/MessageFramerTest.cpp
    answer/ControlResponderTest.cpp
    answer/ClientSessionsTest.cpp
    answer/StreamPlannerTest.cpp
    answer/RadioPlanTest.cpp
    discovery/DiscoveryMessageTest.cpp
    discovery/AnswerLimiterTest.cpp
    discovery/DiscoveryResponderTest.cpp
    radio/TuningWordTest.cpp
    radio/RadioControlTest.cpp
    radio/RadioWatchTest.cpp
    radio/StreamSwitchTest.cpp
    radio/SampleRatesTest.cpp
)
target_include_directories(ferrolink_core_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(ferrolink_core_tests PRIVATE ferrolink_core GTest::gtest GTest::gtest_main)
gtest_discover_tests(ferrolink_core_tests)

# Tests of the stream: its byte logic, its thread, its sockets (on loopback)
# and its resampler and frequency shift;
# Qt-free, so the ThreadSanitizer build runs them too.
add_executable(ferrolink_stream_tests
    support/AllocationCount.cpp
    net/UdpSocketTest.cpp
    stream/StreamRelayTest.cpp
    stream/PacketFormatterTest.cpp
    stream/RadioLossTest.cpp
    stream/LossReportTest.cpp
    stream/DataPathTest.cpp
    stream/ResamplerTest.cpp
    stream/FrequencyShiftTest.cpp
    stream/ConverterCacheTest.cpp
)
target_include_directories(ferrolink_stream_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(ferrolink_stream_tests PRIVATE ferrolink_stream GTest::gtest GTest::gtest_main)
gtest_discover_tests(ferrolink_stream_tests)
