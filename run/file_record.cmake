# The per-file record: the rules of one catalogue row (file_record.*; the tag values and genre
# names it shows: tag_values.*, genre_names.*), its tests and the benchmark
# of the folder walk plus the record. Included from run/CMakeLists.txt.
add_library(run_record ${CMAKE_CURRENT_LIST_DIR}/file_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tag_values.cpp ${CMAKE_CURRENT_LIST_DIR}/genre_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_rating.cpp)
target_include_directories(run_record PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(run_record PUBLIC common id3v2 files medialib)

add_executable(file_record_tests ${CMAKE_CURRENT_LIST_DIR}/tests/file_record_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/genre_names_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/file_rating_test.cpp)
target_link_libraries(file_record_tests PRIVATE run_record SQLite::SQLite3 GTest::gtest_main)
target_compile_definitions(file_record_tests PRIVATE
  SONILIST_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/../shared/testdata"
  MAKE_RATED_MP3S="${CMAKE_CURRENT_LIST_DIR}/tests/make_rated_mp3s.py")
gtest_discover_tests(file_record_tests PROPERTIES LABELS sanitize)

if(SONILIST_BENCHMARKS AND benchmark_FOUND)
  add_executable(files_bench ${CMAKE_CURRENT_LIST_DIR}/tests/files_bench.cpp)
  target_link_libraries(files_bench PRIVATE run_record benchmark::benchmark)
endif()
