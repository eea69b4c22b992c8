# Navigation graph: node placement, position lookup, nearest-node queries and
# removal, with nanoflann (header only, Debian's libnanoflann-dev) as the
# reference for the two spatial queries. nanoflann is used here only.
find_path(QM_NANOFLANN_INCLUDE nanoflann.hpp REQUIRED)
add_executable(graph_bench ${CMAKE_CURRENT_SOURCE_DIR}/graph_bench.cpp)
target_include_directories(graph_bench PRIVATE ${QM_NANOFLANN_INCLUDE})
target_link_libraries(graph_bench PRIVATE quillmoor_core benchmark::benchmark)
