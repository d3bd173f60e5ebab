# The benchmark executables, defined the same way whichever checkout's libraries they link:
# bench/CMakeLists.txt builds them in this project, bench/other-tree/ against another checkout.
# Each benchmark's sources are in a folder of its own (bench/receive/, bench/capture/, ...);
# ProcessFigures.h, which most of them include, is in bench/common/.
function(ostrel_add_benchmarks)
    set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
    find_package(Threads REQUIRED)

    # The receive area under floods, the steady stream and the start-up, measured and compared.
    # Its parts: the device servers, what is measured, the cases, the driver (bench/receive/).
    qt_add_executable(bench_receive
        ${dir}/receive/main.cpp
        ${dir}/receive/Cases.cpp
        ${dir}/receive/ControlCases.cpp
        ${dir}/receive/ControlPeer.cpp
        ${dir}/receive/Driver.cpp
        ${dir}/receive/Meters.cpp
        ${dir}/receive/Peer.cpp
        ${dir}/receive/Processes.cpp)
    target_include_directories(bench_receive PRIVATE ${dir}/common)
    target_link_libraries(bench_receive PRIVATE ostrel_window Threads::Threads)
    ostrel_target_defaults(bench_receive)

    # The capture of received bytes under a long flood, on disk and with no temporary file.
    qt_add_executable(bench_capture ${dir}/capture/bench_capture.cpp)
    target_link_libraries(bench_capture PRIVATE ostrel_model)
    ostrel_target_defaults(bench_capture)

    # Start-up to the first paint: the window as main.cpp shows it, and a bare Qt window
    # (bench/startup/; bench_receive's startup case runs them).
    qt_add_executable(bench_startup_window ${dir}/startup/startup_window.cpp)
    target_link_libraries(bench_startup_window PRIVATE ostrel_window)
    ostrel_target_defaults(bench_startup_window)
    qt_add_executable(bench_startup_bare ${dir}/startup/startup_bare.cpp)
    target_link_libraries(bench_startup_bare PRIVATE Qt6::Widgets)
    ostrel_target_defaults(bench_startup_bare)

    # The sending side: long lines in Send Data, Disconnect with a full queue, Send File...
    qt_add_executable(bench_send ${dir}/send/bench_send.cpp)
    target_include_directories(bench_send PRIVATE ${dir}/common)
    target_link_libraries(bench_send PRIVATE ostrel_window Qt6::Test Threads::Threads)
    ostrel_target_defaults(bench_send)

    # Find over a full traffic record.
    qt_add_executable(bench_find ${dir}/find/bench_find.cpp)
    target_include_directories(bench_find PRIVATE ${dir}/common)
    target_link_libraries(bench_find PRIVATE ostrel_model)
    ostrel_target_defaults(bench_find)

    # What the traffic log costs a flood.
    qt_add_executable(bench_log ${dir}/log/bench_log.cpp)
    target_include_directories(bench_log PRIVATE ${dir}/common)
    target_link_libraries(bench_log PRIVATE ostrel_model)
    ostrel_target_defaults(bench_log)

    # The traffic window over a full record and beside the receive area. It uses the receive
    # benchmark's device server and meters (included as receive/...).
    qt_add_executable(bench_traffic_window
        ${dir}/traffic_window/bench_traffic_window.cpp
        ${dir}/receive/Meters.cpp
        ${dir}/receive/Peer.cpp
        ${dir}/receive/Processes.cpp)
    target_include_directories(bench_traffic_window PRIVATE ${dir} ${dir}/common)
    target_link_libraries(bench_traffic_window PRIVATE ostrel_window Threads::Threads)
    ostrel_target_defaults(bench_traffic_window)

    # bench_receive starts the start-up programs from its own folder.
    add_dependencies(bench_receive bench_startup_window bench_startup_bare)
endfunction()
