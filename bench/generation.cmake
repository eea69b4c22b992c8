# Generation runs on the embedded arena and a real map, with and without
# tracing ahead on the pool.
add_executable(generation_bench ${CMAKE_CURRENT_LIST_DIR}/generation_bench.cpp)
target_link_libraries(generation_bench PRIVATE quillmoor_core quillmoor_collision benchmark::benchmark)
target_include_directories(generation_bench PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/host
                           ${CMAKE_SOURCE_DIR}/host/collision)
target_compile_definitions(generation_bench PRIVATE QM_OPENARENA_MAPS="${QM_OPENARENA_MAPS}")
add_dependencies(generation_bench quillmoor_engine)
