# Regenerating a box of a large real-map grid beside a full generation of it.
add_executable(regenerate_bench ${CMAKE_CURRENT_LIST_DIR}/regenerate_bench.cpp)
target_link_libraries(regenerate_bench PRIVATE quillmoor_core quillmoor_collision benchmark::benchmark)
target_include_directories(regenerate_bench PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/host
                           ${CMAKE_SOURCE_DIR}/host/collision)
target_compile_definitions(regenerate_bench PRIVATE QM_OPENARENA_MAPS="${QM_OPENARENA_MAPS}")
add_dependencies(regenerate_bench quillmoor_engine)
