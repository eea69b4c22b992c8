# Grid files: Save and Load of a 10^6-node grid against raw writes and reads
# of the same bytes, through the stand-in's file system library.
add_executable(persistence_bench ${CMAKE_CURRENT_LIST_DIR}/persistence_bench.cpp)
target_link_libraries(persistence_bench PRIVATE quillmoor_core benchmark::benchmark ${CMAKE_DL_LIBS})
target_include_directories(persistence_bench PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/host)
add_dependencies(persistence_bench quillmoor_filesystem)
