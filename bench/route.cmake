# Routes on real maps against FindPath of the same pairs, and the fixed cost
# of a job with 1000 queued at once.
add_executable(route_bench ${CMAKE_CURRENT_LIST_DIR}/route_bench.cpp)
target_link_libraries(route_bench PRIVATE quillmoor_core quillmoor_collision benchmark::benchmark)
target_include_directories(route_bench PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/host
                           ${CMAKE_SOURCE_DIR}/host/collision)
target_compile_definitions(route_bench PRIVATE QM_OPENARENA_MAPS="${QM_OPENARENA_MAPS}"
                           QM_OACMP_MAPS="${QM_OACMP_MAPS}")
add_dependencies(route_bench quillmoor_engine)
