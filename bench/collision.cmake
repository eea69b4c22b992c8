# The collision world's benchmark: traces per second on real maps.
add_executable(collision_bench ${CMAKE_CURRENT_LIST_DIR}/collision/bench_trace.cpp)
target_compile_definitions(collision_bench PRIVATE QM_OPENARENA_MAPS="${QM_OPENARENA_MAPS}"
                           QM_OACMP_MAPS="${QM_OACMP_MAPS}")
target_link_libraries(collision_bench PRIVATE quillmoor_collision benchmark::benchmark Threads::Threads)
